# zt_unit_test(NAME SOURCES src... LIBS lib...)
#   A GoogleTest program registered with CTest under the label "unit"; the
#   sanitizer build runs every test with that label.
# zt_system_test(NAME SOURCES src... LIBS lib...)
#   The same with the label "system": whole-system tests that may need root,
#   network namespaces and real peers; they skip when they cannot run.
function(zt__test kind name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${kind}
    ENVIRONMENT "ZT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen"
    SKIP_RETURN_CODE 77)
endfunction()

function(zt_unit_test name)
  zt__test(unit ${name} ${ARGN})
endfunction()

function(zt_system_test name)
  zt__test(system ${name} ${ARGN})
endfunction()

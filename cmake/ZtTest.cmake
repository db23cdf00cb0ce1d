# zt_unit_test(NAME SOURCES src... LIBS lib...)
#   A GoogleTest program registered with CTest under the label "unit"; the
#   sanitizer builds run every test with that label.
# zt_system_test(NAME SOURCES src... LIBS lib...)
#   The same with the label "system": whole-system tests that may need root,
#   network namespaces and real peers; they skip when they cannot run.
# zt_unit_programs(TEST program...)
#   Programs that the unit test TEST runs besides its own (a test host, a
#   program it starts): the target `unit_tests` builds them with it.
#
# The target `unit_tests` builds every program the unit tests run whose test
# name matches ZT_UNIT_FILTER (a regular expression; empty: every one), so
# that a sanitizer tree builds only what its pass runs.
set(ZT_UNIT_FILTER "" CACHE STRING "Unit tests whose programs the target unit_tests builds (regex; empty: all)")
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

function(zt_unit_programs test)
  if(ZT_UNIT_FILTER STREQUAL "" OR test MATCHES "${ZT_UNIT_FILTER}")
    add_dependencies(unit_tests ${ARGN})
  endif()
endfunction()

function(zt__test kind name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test program's own sources (its tests: the code under test is in the
  # libraries it links) are compiled without optimisation, and in the
  # AddressSanitizer tree without the undefined-behaviour checks, which
  # AddressSanitizer's checks of every access they make still stand beside:
  # GoogleTest's macros make them the larger part of each tree, and optimising
  # or instrumenting them took two to three times as long. The code under test
  # keeps every flag of its tree.
  set(test_options -O0)
  if(ZT_SANITIZE)
    list(APPEND test_options -fno-sanitize=undefined)
  endif()
  target_compile_options(${name} PRIVATE ${test_options})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${kind}
    ENVIRONMENT "ZT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen"
    SKIP_RETURN_CODE 77)
  if(kind STREQUAL "unit")
    zt_unit_programs(${name} ${name})
  endif()
endfunction()

function(zt_unit_test name)
  zt__test(unit ${name} ${ARGN})
endfunction()

function(zt_system_test name)
  zt__test(system ${name} ${ARGN})
endfunction()

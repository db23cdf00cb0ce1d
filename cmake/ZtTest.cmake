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
#
# Every test program's sources are compiled with one precompiled header of
# GoogleTest and the standard headers the tests use most, and those of the
# Qt tests with one that adds the Qt Widgets headers: parsing them was a third
# of each test source's time. The header is built once per tree, by a small
# program of its own (zt_test_pch, zt_test_pch_qt) with the test programs'
# flags, and reused by every test program whose flags match it. The libraries
# built on Qt Widgets share one of the Qt headers in the same way
# (zt_lib_pch_qt): those headers were two thirds of their sources' time. The
# other libraries have none: through a precompiled header GCC 12 reports false
# -Warray-bounds and -Wstringop-overflow in libstdc++'s string code of their
# optimised builds, which it does not report from the headers themselves.
set(ZT_UNIT_FILTER "" CACHE STRING "Unit tests whose programs the target unit_tests builds (regex; empty: all)")
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

function(zt_unit_programs test)
  if(ZT_UNIT_FILTER STREQUAL "" OR test MATCHES "${ZT_UNIT_FILTER}")
    add_dependencies(unit_tests ${ARGN})
  endif()
endfunction()

# The compile options of a test program's own sources, set in OUT.
function(zt__test_options out)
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
  set(${out} ${test_options} PARENT_SCOPE)
endfunction()

set(ZT_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <random> <set> <sstream> <string> <thread> <vector>)
set(ZT_LIB_PCH_QT_HEADERS
  <algorithm> <functional> <map> <memory> <set> <string> <vector>
  <QApplication> <QCheckBox> <QComboBox> <QCursor> <QDialog> <QGridLayout> <QHBoxLayout> <QImage>
  <QKeyEvent> <QLabel> <QLineEdit> <QPainter> <QPointer> <QPushButton> <QResizeEvent> <QString>
  <QTimer> <QVBoxLayout> <QWidget>)
set(ZT_TEST_PCH_QT_HEADERS
  <QApplication> <QCheckBox> <QComboBox> <QImage> <QLabel> <QLineEdit> <QMenu> <QPushButton> <QString>
  <QTimer> <QWidget>)

# TRUE in OUT when the libraries LIBS hand the compile flags of a Qt library
# whose name matches PATTERN to the target that links them (through their
# public links; a library's private links reach only the link line).
function(zt__links_qt out pattern)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    if(lib MATCHES "${pattern}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        if(NOT dep MATCHES "^\\$<")
          list(APPEND todo ${dep})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The libraries of the directory DIR and those below it, appended to the
# variable named by OUT.
function(zt__libraries out dir)
  set(found ${${out}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zt__libraries(found ${subdir})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Run once every directory is read, when every library a test links exists.
function(zt__test_pchs)
  set(libraries "")
  zt__libraries(libraries ${PROJECT_SOURCE_DIR})
  foreach(name IN LISTS libraries)
    get_target_property(libs ${name} LINK_LIBRARIES)
    zt__links_qt(qt "^Qt6::(Widgets|PrintSupport)$" ${libs})
    if(NOT qt)
      continue()
    endif()
    if(NOT TARGET zt_lib_pch_qt)
      set(host_source ${PROJECT_BINARY_DIR}/zt_lib_pch_qt.cpp)
      file(WRITE ${host_source} "// The library that builds the Qt libraries' precompiled header.\n")
      add_library(zt_lib_pch_qt STATIC EXCLUDE_FROM_ALL ${host_source})
      target_link_libraries(zt_lib_pch_qt PRIVATE Qt6::Widgets)
      target_precompile_headers(zt_lib_pch_qt PRIVATE ${ZT_LIB_PCH_QT_HEADERS})
    endif()
    target_precompile_headers(${name} REUSE_FROM zt_lib_pch_qt)
  endforeach()

  get_property(tests GLOBAL PROPERTY ZT_TEST_PROGRAMS)
  zt__test_options(test_options)
  foreach(name IN LISTS tests)
    get_target_property(libs ${name} LINK_LIBRARIES)
    zt__links_qt(qt "^Qt6::" ${libs})
    if(qt)
      set(host zt_test_pch_qt)
    else()
      set(host zt_test_pch)
    endif()
    if(NOT TARGET ${host})
      set(host_source ${PROJECT_BINARY_DIR}/${host}.cpp)
      file(WRITE ${host_source} "// The program that builds the test programs' precompiled header.\n")
      add_executable(${host} EXCLUDE_FROM_ALL ${host_source})
      target_link_libraries(${host} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
      target_compile_options(${host} PRIVATE ${test_options})
      target_precompile_headers(${host} PRIVATE ${ZT_TEST_PCH_HEADERS})
      if(qt)
        target_link_libraries(${host} PRIVATE Qt6::Widgets)
        target_precompile_headers(${host} PRIVATE ${ZT_TEST_PCH_QT_HEADERS})
      endif()
    endif()
    target_precompile_headers(${name} REUSE_FROM ${host})
  endforeach()
endfunction()
cmake_language(DEFER CALL zt__test_pchs)

function(zt__test kind name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  zt__test_options(test_options)
  target_compile_options(${name} PRIVATE ${test_options})
  set_property(GLOBAL APPEND PROPERTY ZT_TEST_PROGRAMS ${name})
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

include(GoogleTest)

# vistrel_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [TIMEOUT <seconds>])
# One GoogleTest executable; each test case is registered with CTest, carrying the labels (default
# "unit") and the time-out (default 600 s). Label "tsan" marks suites that the ThreadSanitizer run
# executes as well: the target `tsan_suites` builds just those programs.
#
# The labels and the time-out are not handed to gtest_discover_tests: its PROPERTIES pass through
# two rounds of list splitting, which turn LABELS "unit;tsan" into the label "unit" and a stray
# property "tsan" and lose the time-out with it. A small file of our own, read by CTest after the
# discovered list, sets them on every test of the program instead. The manifest written by
# vistrel_finish_tests() lets tests/check_ctest_properties.py compare what each program declared
# with what CTest knows.
function(vistrel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    VISTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VISTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vistrel_cheap_test_code(${T_NAME})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(timeout ${T_TIMEOUT})
  if(NOT timeout)
    set(timeout 600)
  endif()
  # A row's CTest name is GoogleTest's own ("Rows/Suite.Test/row_name"), without the printed
  # parameter that discovery would otherwise append after a "#": names stay free of blanks, so
  # `ctest -R` and CTest's record of test costs can use them.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

  set(list_var ${T_NAME}_TESTS)
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${properties_file}
    "if(${list_var})\n"
    "  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})

  string(REPLACE ";" "," label_text "${labels}")
  set_property(GLOBAL APPEND PROPERTY VISTREL_TEST_MANIFEST "${T_NAME} ${label_text} ${timeout}")
  if("tsan" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VISTREL_TSAN_PROGRAMS ${T_NAME})
  endif()
endfunction()

# Code that only tests and benchmarks run (test sources, fixture libraries, fuzz drivers,
# benchmarks) is compiled for the sanitizer builds at -O1 with line tables only, and without
# UndefinedBehaviorSanitizer: much cheaper to compile that way, while every product library and
# program keeps -fsanitize=address,undefined at the build's own optimisation and debug level.
# AddressSanitizer stays on for test code too, so a test that overruns its own buffer is caught.
set(VISTREL_TEST_CODE_FLAGS "")
if(VISTREL_SANITIZE)
  list(APPEND VISTREL_TEST_CODE_FLAGS -O1 -g1)
endif()
if(VISTREL_SANITIZE STREQUAL "asan")
  list(APPEND VISTREL_TEST_CODE_FLAGS -fno-sanitize=undefined)
endif()

# For one target (a test program or a fixture library).
function(vistrel_cheap_test_code target)
  target_compile_options(${target} PRIVATE ${VISTREL_TEST_CODE_FLAGS})
endfunction()

# For every target of the calling folder and its sub-folders (benchmarks, fuzz drivers).
function(vistrel_cheap_test_folder)
  set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS ${VISTREL_TEST_CODE_FLAGS})
endfunction()

# Called once at the end of the top-level CMakeLists.txt: writes the test manifest (one line per
# test program: name, labels, time-out) and the target that builds every ThreadSanitizer suite.
function(vistrel_finish_tests)
  get_property(manifest GLOBAL PROPERTY VISTREL_TEST_MANIFEST)
  list(JOIN manifest "\n" manifest_text)
  file(WRITE ${CMAKE_BINARY_DIR}/test-programs.txt "${manifest_text}\n")
  get_property(tsan_programs GLOBAL PROPERTY VISTREL_TSAN_PROGRAMS)
  add_custom_target(tsan_suites)
  add_dependencies(tsan_suites ${tsan_programs})
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt,
# so that new tools and benchmarks need no edit of a shared list.
function(vistrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

include(GoogleTest)

# The environment every test runs in, whoever starts it: windows on Qt's offscreen platform, sound
# on SDL's dummy driver, times in UTC, and the sanitizers' options with the suppressions of
# tests/*.supp (reports inside system libraries we do not own). CTest gives it to each test (the
# ENVIRONMENT property, see vistrel_add_test and vistrel_finish_tests); a test program started by
# hand gets the same from the object library vistrel_test_environment (common/testsupport), which
# hands the sanitizer options to the sanitizers of its own process and puts every variable that
# is not set into its environment, where the programs it starts find them. SDL_AUDIODRIVER and TZ
# already set by the caller are kept (a test that needs another driver or zone sets its own).
set(VISTREL_TEST_ASAN_OPTIONS
  "detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1")
set(VISTREL_TEST_LSAN_OPTIONS "suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
set(VISTREL_TEST_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
set(VISTREL_TEST_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
set(VISTREL_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "ASAN_OPTIONS=${VISTREL_TEST_ASAN_OPTIONS}"
  "LSAN_OPTIONS=${VISTREL_TEST_LSAN_OPTIONS}"
  "UBSAN_OPTIONS=${VISTREL_TEST_UBSAN_OPTIONS}"
  "TSAN_OPTIONS=${VISTREL_TEST_TSAN_OPTIONS}")
set(VISTREL_TEST_ENVIRONMENT_KEPT "SDL_AUDIODRIVER=dummy" "TZ=UTC")

# Read by CTest (not CMake) when it loads the tests: the list `vistrel_test_environment`, with the
# kept variables the caller has set left out so that the tests inherit the caller's values.
set(VISTREL_TEST_ENVIRONMENT_FILE ${CMAKE_BINARY_DIR}/TestEnvironment.cmake)
block(SCOPE_FOR VARIABLES)
  set(text "set(vistrel_test_environment \"${VISTREL_TEST_ENVIRONMENT}\")\n")
  foreach(entry IN LISTS VISTREL_TEST_ENVIRONMENT_KEPT)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    string(APPEND text "if(NOT DEFINED ENV{${name}})\n  list(APPEND vistrel_test_environment \"${entry}\")\nendif()\n")
  endforeach()
  file(CONFIGURE OUTPUT ${VISTREL_TEST_ENVIRONMENT_FILE} CONTENT "${text}" @ONLY)
endblock()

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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vistrel_test_environment GTest::gtest GTest::gmock GTest::gtest_main
                                           Threads::Threads)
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
    "  include(${VISTREL_TEST_ENVIRONMENT_FILE})\n"
    "  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout}\n"
    "    ENVIRONMENT \"\${vistrel_test_environment}\")\n"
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

# The tests of `dir` and its sub-folders that add_test declared (scripts, fuzz replays, link checks).
function(vistrel_plain_tests_of dir out)
  get_property(found DIRECTORY ${dir} PROPERTY TESTS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vistrel_plain_tests_of(${child} tests)
    list(APPEND found ${tests})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt: gives every test declared with add_test
# the test environment, writes the test manifest (one line per test program: name, labels,
# time-out) and the target that builds every ThreadSanitizer suite.
#
# CTest reads a folder's files of TEST_INCLUDE_FILES before the tests the folder declares itself,
# and the folders in the order they were added; its set_tests_properties reaches every test it has
# read so far. So the environment of the add_test tests is set from a folder added after all the
# others (tests/), at the time CTest loads the tests.
function(vistrel_finish_tests)
  vistrel_plain_tests_of(${CMAKE_SOURCE_DIR} VISTREL_PLAIN_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)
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

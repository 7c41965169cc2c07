# vistrel_add_link_check(NAME <test> PROGRAM <target> FORBID <library names...>)
# A CTest test that fails when the program, as built, loads any of the given
# shared libraries (by ldd, so libraries pulled in by others count too).
# Link a small program against the library under check alone: what it loads
# is what that library hands to its users. The program is linked with
# --no-as-needed so that a library named on its link line shows even when
# nothing of it is called.
set(VISTREL_LINK_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLinkedLibraries.cmake)

function(vistrel_add_link_check)
  cmake_parse_arguments(L "" "NAME;PROGRAM" "FORBID" ${ARGN})
  target_link_options(${L_PROGRAM} PRIVATE "LINKER:--no-as-needed")
  string(REPLACE ";" "," forbid "${L_FORBID}")
  add_test(NAME ${L_NAME}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${L_PROGRAM}> -DFORBID=${forbid}
            -P ${VISTREL_LINK_CHECK_SCRIPT})
  set_tests_properties(${L_NAME} PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

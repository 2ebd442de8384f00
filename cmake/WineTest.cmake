# add_wine_test(NAME <test> TARGET <exe target> [TUNERS <n>] [UNPRIVILEGED] [LANG <locale>]
#               [ARGS ...])
# Runs a cross-built test program under wine (i686 programs in the win32 build, x86_64 ones in
# win64) in a prefix of its own (below), with <n> simulated serial tuners attached (see
# tests/wine/run-under-wine.sh); UNPRIVILEGED runs it without the capabilities that let root
# ignore exclusive terminals and read-only files; LANG runs it in another locale than
# ja_JP.UTF-8 (code page 932). A program that exits with 77 (a case skipped, none failed:
# tests/wine/TestMain.cpp) is reported as Skipped.
#
# The build tree's private prefix, made once, is the template of every test's own prefix:
# tuners_wine_prefix(<test> <var>) sets <var> to the prefix of test <test> alone, which
# `${TUNERS_IN_OWN_PREFIX} <prefix> -- COMMAND...` makes a copy of the template (once) before
# COMMAND runs. Tests in prefixes of their own share no wine server, COM port or serial driver's
# registry key, and run side by side. A long test's COST is about its seconds alone, so that CTest
# starts the longest tests first (the suite's time is that of its longest chain, doc/tests.md).
set(TUNERS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TUNERS_IN_OWN_PREFIX ${PROJECT_SOURCE_DIR}/tests/wine/prepare-prefix.sh
  --copy-of ${TUNERS_WINEPREFIX})
function(tuners_wine_prefix test var)
  set(${var} ${CMAKE_BINARY_DIR}/wineprefixes/${test} PARENT_SCOPE)
endfunction()

function(add_wine_test)
  cmake_parse_arguments(W "UNPRIVILEGED" "NAME;TARGET;TUNERS;LANG" "ARGS" ${ARGN})
  if(NOT W_TUNERS)
    set(W_TUNERS 0)
  endif()
  set(W_OPTIONS "")
  if(W_UNPRIVILEGED)
    set(W_OPTIONS --unprivileged)
  endif()
  if(W_LANG)
    list(APPEND W_OPTIONS --lang ${W_LANG})
  endif()
  tuners_wine_prefix(${W_NAME} prefix)
  add_test(NAME ${W_NAME}
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} --
      ${PROJECT_SOURCE_DIR}/tests/wine/run-under-wine.sh --prefix ${prefix} --tuners ${W_TUNERS}
      ${W_OPTIONS} --workdir ${CMAKE_CURRENT_BINARY_DIR}/${W_NAME}.run
      -- $<TARGET_FILE:${W_TARGET}> ${W_ARGS})
  set_tests_properties(${W_NAME} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

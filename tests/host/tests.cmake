# The bundle files are read where they are, from the source tree.
gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_FILTER -LoomdeskProgram.* PROPERTIES TIMEOUT 60 ENVIRONMENT LOOM_HOST_DIR=${CMAKE_SOURCE_DIR}/host)
# The program itself, in a real X window of its own. The server does not reset between
# clients (the readiness probe is one); a server that refuses the program's connection, as
# happens now and then on a loaded machine, gets one more try with a new server.
add_dependencies(${LOOM_TEST_TARGET} Loomdesk)
add_test(NAME ${LOOM_TEST_TARGET}_program
  COMMAND sh -c "for try in 1 2; do xvfb-run -a -s '-screen 0 1280x900x24 -noreset' \"$0\" --gtest_filter='LoomdeskProgram.*' >\"$1\" 2>&1 && { cat \"$1\"; exit 0; }; cat \"$1\"; grep -q 'could not connect to display' \"$1\" || exit 1; echo 'The X server refused the program: trying once more.'; done; exit 1"
    $<TARGET_FILE:${LOOM_TEST_TARGET}> ${CMAKE_CURRENT_BINARY_DIR}/host_tests_program.log)
set_tests_properties(${LOOM_TEST_TARGET}_program PROPERTIES TIMEOUT 180)

# The program's Windows branch (its native plugins) is built only there: read it as Windows does.
loom_mingw_syntax_check(host_main_win_syntax ${CMAKE_SOURCE_DIR}/host/main.cpp QT)

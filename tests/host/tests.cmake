# The bundle files are read where they are, from the source tree.
gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_FILTER -LoomdeskProgram.* PROPERTIES TIMEOUT 60 ENVIRONMENT LOOM_HOST_DIR=${CMAKE_SOURCE_DIR}/host)
# The program itself, in a real X window of its own.
add_dependencies(${LOOM_TEST_TARGET} Loomdesk)
add_test(NAME ${LOOM_TEST_TARGET}_program
  COMMAND xvfb-run -a -s "-screen 0 1280x900x24" $<TARGET_FILE:${LOOM_TEST_TARGET}> --gtest_filter=LoomdeskProgram.*)
set_tests_properties(${LOOM_TEST_TARGET}_program PROPERTIES TIMEOUT 180)

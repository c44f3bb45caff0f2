# The bundle files are read where they are, from the source tree.
gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 ENVIRONMENT LOOM_HOST_DIR=${CMAKE_SOURCE_DIR}/host)

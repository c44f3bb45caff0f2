# These tests talk to a real Secret Service: run them under scripts/with-keyring.
gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 180 LABELS keychain)

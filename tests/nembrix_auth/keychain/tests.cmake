# These tests talk to a real Secret Service: run them under scripts/with-keyring.
loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 180 LABELS keychain)

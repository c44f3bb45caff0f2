# Date reading depends on the local time zone, so those tests run twice: east
# and west of UTC, both with summer time, so that a local/UTC mix-up fails.
foreach(zone_pair "berlin;Europe/Berlin" "new_york;America/New_York")
  list(GET zone_pair 0 zone_name)
  list(GET zone_pair 1 zone)
  add_test(NAME ${LOOM_TEST_TARGET}_dates_${zone_name}
    COMMAND ${LOOM_TEST_TARGET} --gtest_filter=NembrixDates*)
  set_tests_properties(${LOOM_TEST_TARGET}_dates_${zone_name} PROPERTIES
    ENVIRONMENT TZ=${zone} TIMEOUT 120)
endforeach()

# Every other test of this folder runs once, as usual.
loom_add_tests(${LOOM_TEST_TARGET} TEST_FILTER -NembrixDates* PROPERTIES TIMEOUT 120)

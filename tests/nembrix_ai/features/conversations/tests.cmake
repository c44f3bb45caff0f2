# Grouping by day depends on the local time zone, so those tests run under fixed zones: the general
# ones east of UTC (Berlin) and west of it (Havana), the clock-change cases under their own zone.
foreach(zone_pair "berlin;Europe/Berlin" "havana;America/Havana")
  list(GET zone_pair 0 zone_name)
  list(GET zone_pair 1 zone)
  add_test(NAME ${LOOM_TEST_TARGET}_days_${zone_name}
    COMMAND ${LOOM_TEST_TARGET} --gtest_filter=ConversationGrouping.*:ConversationSorting.*)
  set_tests_properties(${LOOM_TEST_TARGET}_days_${zone_name} PROPERTIES ENVIRONMENT TZ=${zone} TIMEOUT 120)
endforeach()
add_test(NAME ${LOOM_TEST_TARGET}_clock_change_berlin
  COMMAND ${LOOM_TEST_TARGET} --gtest_filter=ConversationGroupingBerlin.*)
set_tests_properties(${LOOM_TEST_TARGET}_clock_change_berlin PROPERTIES ENVIRONMENT TZ=Europe/Berlin TIMEOUT 120)
add_test(NAME ${LOOM_TEST_TARGET}_clock_change_havana
  COMMAND ${LOOM_TEST_TARGET} --gtest_filter=ConversationGroupingHavana.*)
set_tests_properties(${LOOM_TEST_TARGET}_clock_change_havana PROPERTIES ENVIRONMENT TZ=America/Havana TIMEOUT 120)

# Every other test of this folder runs once, as usual.
gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_FILTER -ConversationGrouping*:ConversationSorting.* PROPERTIES TIMEOUT 120)

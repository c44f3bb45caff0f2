# Date-times are shown in local time, so those tests run east and west of UTC.
foreach(zone_pair "berlin;Europe/Berlin" "new_york;America/New_York")
  list(GET zone_pair 0 zone_name)
  list(GET zone_pair 1 zone)
  add_test(NAME ${LOOM_TEST_TARGET}_date_times_${zone_name}
    COMMAND ${LOOM_TEST_TARGET} --gtest_filter=FormatDateTime*)
  set_tests_properties(${LOOM_TEST_TARGET}_date_times_${zone_name} PROPERTIES
    ENVIRONMENT TZ=${zone} TIMEOUT 120)
endforeach()

loom_add_tests(${LOOM_TEST_TARGET} TEST_FILTER -FormatDateTime* PROPERTIES TIMEOUT 120)

# The update check's signature reader on Windows: Win32 beside Qt, never built here.
loom_mingw_syntax_check(authenticode_signer_win_syntax
  ${CMAKE_SOURCE_DIR}/src/nembrix_ai/app/authenticode_signer_win.cpp QT)

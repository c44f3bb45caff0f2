gtest_discover_tests(${LOOM_TEST_TARGET} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)

# The Windows file probe and process job are plain Win32 and never built here:
# check that they compile with the MinGW cross compiler, and skip when none is installed.
if(NOT WIN32)
  foreach(win_name file_probe_win process_job_win)
    set(win_source ${CMAKE_SOURCE_DIR}/src/nembrix_ai/bridge/${win_name}.cpp)
    add_test(NAME ${win_name}_syntax
      COMMAND sh -c "command -v x86_64-w64-mingw32-g++ >/dev/null || { echo 'no MinGW compiler'; exit 77; }; \
exec x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I'${CMAKE_SOURCE_DIR}/src' '${win_source}'")
    set_tests_properties(${win_name}_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endif()

loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 120)

# The Windows file probe is plain Win32 and is never built here: check that it
# compiles with the MinGW cross compiler, and skip when none is installed.
if(NOT WIN32)
  set(win_source ${CMAKE_SOURCE_DIR}/src/nembrix_ai/bridge/file_probe_win.cpp)
  add_test(NAME file_probe_win_syntax
    COMMAND sh -c "command -v x86_64-w64-mingw32-g++ >/dev/null || { echo 'no MinGW compiler'; exit 77; }; \
exec x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I'${CMAKE_SOURCE_DIR}/src' '${win_source}'")
  set_tests_properties(file_probe_win_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

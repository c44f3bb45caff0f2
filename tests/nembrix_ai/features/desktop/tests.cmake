loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 120)

if(NOT WIN32)
  # The Qt side of the Windows desktop includes no system header: compile it
  # here against the application library (never linked), so it cannot rot.
  add_library(desktop_win_qt_check OBJECT
    ${CMAKE_SOURCE_DIR}/src/nembrix_ai/features/desktop/windows_hot_key_backend_win.cpp
    ${CMAKE_SOURCE_DIR}/src/nembrix_ai/features/desktop/windows_desktop_win.cpp
    ${CMAKE_SOURCE_DIR}/src/nembrix_ai/features/desktop/hot_key_plugin_win.cpp)
  target_link_libraries(desktop_win_qt_check PRIVATE App)
  add_dependencies(${LOOM_TEST_TARGET} desktop_win_qt_check)

  # The Win32 side is plain Win32: check it with the MinGW cross compiler,
  # and skip when none is installed.
  set(win_source ${CMAKE_SOURCE_DIR}/src/nembrix_ai/features/desktop/win32_hot_key_win.cpp)
  add_test(NAME win32_hot_key_win_syntax
    COMMAND sh -c "command -v x86_64-w64-mingw32-g++ >/dev/null || { echo 'no MinGW compiler'; exit 77; }; \
exec x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I'${CMAKE_SOURCE_DIR}/src' '${win_source}'")
  set_tests_properties(win32_hot_key_win_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

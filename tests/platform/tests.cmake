loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 120)

if(NOT WIN32)
  # The Qt side of the Windows appearance includes no system header: compile it here against
  # the application library (never linked), so it cannot rot.
  add_library(platform_win_qt_check OBJECT ${CMAKE_SOURCE_DIR}/src/platform/native_appearance_win.cpp)
  target_link_libraries(platform_win_qt_check PRIVATE App)
  add_dependencies(${LOOM_TEST_TARGET} platform_win_qt_check)

  # The Win32 side is plain Win32: check it with the MinGW cross compiler, and skip when none
  # is installed.
  set(win_source ${CMAKE_SOURCE_DIR}/src/platform/win32_appearance_win.cpp)
  add_test(NAME win32_appearance_win_syntax
    COMMAND sh -c "command -v x86_64-w64-mingw32-g++ >/dev/null || { echo 'no MinGW compiler'; exit 77; }; \
exec x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I'${CMAKE_SOURCE_DIR}/src' '${win_source}'")
  set_tests_properties(win32_appearance_win_syntax PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

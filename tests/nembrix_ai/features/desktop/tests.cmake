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

  # The Win32 side is plain Win32.
  loom_mingw_syntax_check(win32_hot_key_win_syntax
    ${CMAKE_SOURCE_DIR}/src/nembrix_ai/features/desktop/win32_hot_key_win.cpp)
endif()

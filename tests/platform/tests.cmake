loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 120)

if(NOT WIN32)
  # The Qt side of the Windows appearance includes no system header: compile it here against
  # the application library (never linked), so it cannot rot.
  add_library(platform_win_qt_check OBJECT ${CMAKE_SOURCE_DIR}/src/platform/native_appearance_win.cpp)
  target_link_libraries(platform_win_qt_check PRIVATE App)
  add_dependencies(${LOOM_TEST_TARGET} platform_win_qt_check)

  # The Win32 side is plain Win32.
  loom_mingw_syntax_check(win32_appearance_win_syntax ${CMAKE_SOURCE_DIR}/src/platform/win32_appearance_win.cpp)
endif()

loom_add_tests(${LOOM_TEST_TARGET} PROPERTIES TIMEOUT 120)

# The Windows file probe and process job are plain Win32 and never built here.
foreach(win_name file_probe_win process_job_win)
  loom_mingw_syntax_check(${win_name}_syntax ${CMAKE_SOURCE_DIR}/src/nembrix_ai/bridge/${win_name}.cpp)
endforeach()

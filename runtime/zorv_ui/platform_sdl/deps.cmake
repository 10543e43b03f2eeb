include_guard(GLOBAL)
# Libraries of the input widgets and the window backend: ICU (caret stops), libqrencode (QR
# codes) and SDL2 (the window). Included from the zorv_ui folder after the library is defined.
pkg_check_modules(ZORV_UI_INPUT REQUIRED IMPORTED_TARGET GLOBAL icu-uc libqrencode sdl2)
target_link_libraries(zorv_ui PUBLIC PkgConfig::ZORV_UI_INPUT)
# The window's connections to the window system, whose loss ends the program: SDL2 links both.
pkg_check_modules(ZORV_UI_WINDOW_SYSTEM REQUIRED IMPORTED_TARGET GLOBAL x11 wayland-client)
target_link_libraries(zorv_ui PRIVATE PkgConfig::ZORV_UI_WINDOW_SYSTEM)
# Xlib's macros (None, Bool, Status, ...) would rewrite the names of the files batched after it.
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/sdl_backend.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# A small windowed program the window tests start and drive. Its source ends in .cc so that
# neither the library's nor the tests' *.cpp globs take it in.
if(ZORV_TESTS AND EXISTS "${CMAKE_CURRENT_LIST_DIR}/sample/window_sample.cc")
  add_executable(zorv_ui_window_sample "${CMAKE_CURRENT_LIST_DIR}/sample/window_sample.cc")
  target_link_libraries(zorv_ui_window_sample PRIVATE zorv_ui)
  if(TARGET zorv_ui_tests)
    add_dependencies(zorv_ui_tests zorv_ui_window_sample)
    target_compile_definitions(zorv_ui_tests
      PRIVATE ZORV_WINDOW_SAMPLE="$<TARGET_FILE:zorv_ui_window_sample>")
    # The test drives the window through the X protocol (libX11 comes with SDL2's development files).
    pkg_check_modules(ZORV_X11 REQUIRED IMPORTED_TARGET x11)
    target_link_libraries(zorv_ui_tests PRIVATE PkgConfig::ZORV_X11)
  endif()
endif()

# Touchpad pinches handed to the page: the conversion, and the real window on a
# private X server with a GTK module that plays the touchpad (never shipped).
add_executable(pinch_tests ${CMAKE_CURRENT_LIST_DIR}/pinch_test.cpp)
kinetrix_test_program(pinch_tests)
target_link_libraries(pinch_tests PRIVATE kinetrix_shell GTest::gtest_main)
gtest_discover_tests(pinch_tests DISCOVERY_TIMEOUT 60)

add_library(kinetrix_pinch_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/pinch_probe.cpp)
target_link_libraries(kinetrix_pinch_probe PRIVATE PkgConfig::WEBKIT)

add_test(NAME shell.pinch_window
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pinch_window_test.mjs
          $<TARGET_FILE:kinetrix_testshell> $<TARGET_FILE:kinetrix_pinch_probe>)
set_tests_properties(shell.pinch_window PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)

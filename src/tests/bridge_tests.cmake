# Tests of the bridge, the permission check, the scoped files, the kept window
# state and the updater.
find_program(NODE_EXECUTABLE node REQUIRED)
set(bridge_tests_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(webshell_tests ${bridge_tests_dir}/bridge_test.cpp ${bridge_tests_dir}/scoped_files_test.cpp
  ${bridge_tests_dir}/window_state_test.cpp)
kinetrix_test_program(webshell_tests)
target_link_libraries(webshell_tests PRIVATE kinetrix_shell GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(webshell_tests DISCOVERY_TIMEOUT 60)

# Drives the updater against a test endpoint with a test key; never shipped.
add_executable(kinetrix_update_probe ${bridge_tests_dir}/update_probe.cpp)
target_link_libraries(kinetrix_update_probe PRIVATE kinetrix_shell)

add_test(NAME shell.updater
  COMMAND ${NODE_EXECUTABLE} ${bridge_tests_dir}/updater_test.mjs $<TARGET_FILE:kinetrix_update_probe>)
set_tests_properties(shell.updater PROPERTIES TIMEOUT 120)

add_test(NAME shell.bridge_window
  COMMAND ${NODE_EXECUTABLE} ${bridge_tests_dir}/bridge_window_test.mjs $<TARGET_FILE:kinetrix_testshell>)
set_tests_properties(shell.bridge_window PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)

# The application's back-end: the local one run inside the shell, or the one
# the setting file names; the plug-in "backend" tells the page where it is.
set(KINETRIX_API_ORIGIN_PRODUCTION "https://api.kinetrix.app" CACHE STRING "Production REST API origin (https, no path)")
add_library(kinetrix_backend_host STATIC ${CMAKE_CURRENT_LIST_DIR}/backend_host.cpp)
target_include_directories(kinetrix_backend_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(kinetrix_backend_host PRIVATE
  KINETRIX_API_ORIGIN_PRODUCTION="${KINETRIX_API_ORIGIN_PRODUCTION}"
  KINETRIX_WEB_ORIGIN_PRODUCTION_FOR_BACKEND="${KINETRIX_WEB_ORIGIN_PRODUCTION}")
target_link_libraries(kinetrix_backend_host PUBLIC kinetrix_shell kinetrix_backend kinetrix_web_catalogue)
target_compile_options(kinetrix_backend_host PRIVATE -Wall -Wextra -Wpedantic)
foreach(app kinetrix kinetrix_testshell)
  target_link_libraries(${app} PRIVATE kinetrix_backend_host)
endforeach()

add_executable(backend_host_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/backend_host_test.cpp)
kinetrix_test_program(backend_host_tests)
target_link_libraries(backend_host_tests PRIVATE kinetrix_backend_host GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(backend_host_tests DISCOVERY_TIMEOUT 60)

find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME shell.backend_window
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tests/backend_window_test.mjs $<TARGET_FILE:kinetrix_testshell>)
set_tests_properties(shell.backend_window PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)

# Two instances on one data folder: the back-end outlives the first window
# while the second uses it.
add_test(NAME shell.two_windows
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tests/two_windows_test.mjs $<TARGET_FILE:kinetrix_testshell>)
set_tests_properties(shell.two_windows PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

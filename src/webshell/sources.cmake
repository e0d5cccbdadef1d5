# The web-view shell's own sources: the bridge, the plug-ins and the updater.
pkg_check_modules(SHELL_NET REQUIRED IMPORTED_TARGET libsoup-3.0 libarchive)
target_sources(kinetrix_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pinch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/file_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/native_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp)
target_link_libraries(kinetrix_shell PUBLIC PkgConfig::SHELL_NET)

# Their tests.
include(${CMAKE_CURRENT_LIST_DIR}/../tests/bridge_tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../tests/pinch_tests.cmake)

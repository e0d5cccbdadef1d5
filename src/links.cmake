# The browser sign-in over a loopback callback, the navigation guard, the
# outside-link allow list and the shell's own commands, on top of the web-view
# shell. No GTK or WebKit calls here: GIO gives the system URL launcher.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(Threads REQUIRED)

# Hosts the shell knows, fixed when the application is built.
set(KINETRIX_WEB_ORIGIN_PRODUCTION "https://app.kinetrix.app" CACHE STRING "Production web application origin (https, no port, no path)")
set(KINETRIX_WEB_ORIGIN_DEVELOPMENT "https://dev.kinetrix.app" CACHE STRING "Development web application origin (https, no port, no path)")
set(KINETRIX_VECTOR_MAP_HOST "www.vector-map-provider.example" CACHE STRING "Vector-map provider host (its home page is an allowed link)")
set(KINETRIX_TERRAIN_HOST "www.terrain-provider.example" CACHE STRING "Terrain-data provider host (its /attribution page is an allowed link)")
set(KINETRIX_OPEN_MAP_HOST "www.openstreetmap.org" CACHE STRING "Open map database host (its /copyright page is an allowed link)")
set(KINETRIX_MAKER_HOST "kinetrix.app" CACHE STRING "The maker's apex domain")
set(KINETRIX_ASSISTANT_HOST_A "claude.ai" CACHE STRING "Chat site of the first outside AI assistant")
set(KINETRIX_ASSISTANT_HOST_B "chatgpt.com" CACHE STRING "Chat site of the second outside AI assistant")
set(KINETRIX_CAD_HOST "cad.onshape.com" CACHE STRING "Host of the online CAD service")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/auth/web_origins.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/web_origins.hpp @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/external/hosts.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/generated/hosts.hpp @ONLY)

add_library(kinetrix_links STATIC
  auth/auth.cpp
  auth/loopback.cpp
  external/external.cpp
  external/launcher.cpp
  navigation/navigation.cpp
  main/commands.cpp)
target_include_directories(kinetrix_links PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/auth
  ${CMAKE_CURRENT_SOURCE_DIR}/external
  ${CMAKE_CURRENT_SOURCE_DIR}/navigation
  ${CMAKE_CURRENT_SOURCE_DIR}/main
  ${CMAKE_CURRENT_BINARY_DIR}/generated)
# The guard is a plug-in and the commands answer through the shell's replies.
target_link_libraries(kinetrix_links PUBLIC kinetrix_shell PkgConfig::GIO Threads::Threads)
target_compile_options(kinetrix_links PRIVATE -Wall -Wextra -Wpedantic)

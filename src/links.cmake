# The browser sign-in over a loopback callback, the navigation guard, the
# outside-link allow list and the shell's own commands, on top of the web-view
# shell. No GTK or WebKit calls here: GIO gives the system URL launcher.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(Threads REQUIRED)

# Hosts the shell knows, fixed when the application is built.
set(KINETRIX_WEB_ORIGIN_PRODUCTION "https://app.kinetrix.app" CACHE STRING "Production web application origin (https, no port, no path)")
set(KINETRIX_WEB_ORIGIN_DEVELOPMENT "https://dev.kinetrix.app" CACHE STRING "Development web application origin (https, no port, no path)")
# The map-data pages that the route map's attributions link to: the page
# reads the same file, so the links it shows are the ones allowed here.
set(KINETRIX_MAP_PAGES_FILE ${PROJECT_SOURCE_DIR}/config/map-pages.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KINETRIX_MAP_PAGES_FILE})
file(READ ${KINETRIX_MAP_PAGES_FILE} map_pages)
foreach(page vectorMap openMap terrain)
  string(JSON url ERROR_VARIABLE failed GET "${map_pages}" ${page})
  if(failed OR NOT url MATCHES "^https://[^/@?#]+/[^?#]*$")
    message(FATAL_ERROR "${KINETRIX_MAP_PAGES_FILE}: \"${page}\" must be an https address with a path and no query")
  endif()
  set(KINETRIX_MAP_PAGE_${page} "${url}")
endforeach()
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

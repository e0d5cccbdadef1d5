# Build rules shared by the two computation engines (pivrax, sondrel).
#
# An engine folder holds:
#   *.cpp / *.hpp     the engine library (no I/O, no platform)
#   wasm/bindings.cpp the exported interface of the WebAssembly module
#   tests/*.cpp       GoogleTest suites (one executable, all files)
#   bench/*.cpp       Google Benchmark programs (one executable, all files)
#   cli/*.cpp         the native command-line tool
#   bench/portable/*.cpp  standalone benchmark programs (own main, standard
#                     library only) built twice: native as <engine>_<file>, and
#                     for WebAssembly as <engine>_<file>.cjs, run with node
#
# Sources are collected with CONFIGURE_DEPENDS globs so that adding a module
# or a test file needs no edit here.

# fmt is used header-only in WebAssembly (natively from its library, see
# kinetrix_engine). Emscripten's sysroot must never see /usr/include, so
# the headers are copied into a folder of their own.
set(KINETRIX_FMT_INCLUDE "${CMAKE_BINARY_DIR}/fmt-include")
if(NOT EXISTS "${KINETRIX_FMT_INCLUDE}/fmt/format.h")
  if(NOT EXISTS /usr/include/fmt/format.h)
    message(FATAL_ERROR "fmt headers not found: install libfmt-dev (scripts/install-deps.sh)")
  endif()
  file(GLOB _fmt_headers /usr/include/fmt/*.h)
  file(COPY ${_fmt_headers} DESTINATION "${KINETRIX_FMT_INCLUDE}/fmt")
endif()

# nlohmann/json, header-only, copied the same way for both builds.
set(KINETRIX_JSON_INCLUDE "${CMAKE_BINARY_DIR}/json-include")
if(NOT EXISTS "${KINETRIX_JSON_INCLUDE}/nlohmann/json.hpp")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json not found: install nlohmann-json3-dev (scripts/install-deps.sh)")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION "${KINETRIX_JSON_INCLUDE}")
endif()

# Benchmark programs are built by `make bench` (the target `benchmarks`), not by
# every build: they are a fair share of the build time, and no test runs them.
function(kinetrix_benchmark target)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${target})
endfunction()

function(kinetrix_engine name)
  cmake_parse_arguments(ARG "" "" "WASM_EXPORT_NAME" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB lib_sources CONFIGURE_DEPENDS ${dir}/*.cpp)

  add_library(${name}_core STATIC ${lib_sources})
  target_include_directories(${name}_core PUBLIC ${dir} ${CMAKE_SOURCE_DIR}/engine_common ${KINETRIX_FMT_INCLUDE} ${KINETRIX_JSON_INCLUDE})
  if(EMSCRIPTEN)
    target_compile_definitions(${name}_core PUBLIC FMT_HEADER_ONLY=1)
  else()
    # Natively fmt comes from its library: compiled into every unit it was a
    # large share of the build.
    target_link_libraries(${name}_core PUBLIC fmt)
  endif()
  kinetrix_precompiled_headers(${name}_core <fmt/format.h>)
  if(NOT EMSCRIPTEN)
    target_compile_options(${name}_core PRIVATE -Wall -Wextra -Wpedantic)
  endif()

  file(GLOB portable_bench CONFIGURE_DEPENDS ${dir}/bench/portable/*.cpp)
  foreach(src ${portable_bench})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${name}_${stem} ${src})
    target_link_libraries(${name}_${stem} PRIVATE ${name}_core)
    target_compile_definitions(${name}_${stem} PRIVATE KINETRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    kinetrix_benchmark(${name}_${stem})
    if(EMSCRIPTEN)
      # CommonJS with the module inside the script: the repository's package.json
      # makes plain .js files ES modules, and node must not fetch a .wasm file.
      set_target_properties(${name}_${stem} PROPERTIES SUFFIX ".cjs")
      target_link_options(${name}_${stem} PRIVATE -O2 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1
        -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sSINGLE_FILE=1)
    endif()
  endforeach()

  if(EMSCRIPTEN)
    add_executable(${name}_wasm ${dir}/wasm/bindings.cpp)
    target_link_libraries(${name}_wasm PRIVATE ${name}_core)
    set_target_properties(${name}_wasm PROPERTIES OUTPUT_NAME ${name} SUFFIX ".mjs")
    target_link_options(${name}_wasm PRIVATE
      --bind -O2 -sSINGLE_FILE=1 -sMODULARIZE=1 -sEXPORT_ES6=1
      -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1
      -sEXPORT_NAME=create_${name})
    return()
  endif()

  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    kinetrix_test_program(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${name}_core GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE
      KINETRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    include(GoogleTest)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  endif()

  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(bench_sources)
    add_executable(${name}_bench ${bench_sources})
    target_link_libraries(${name}_bench PRIVATE ${name}_core benchmark::benchmark_main)
    target_compile_definitions(${name}_bench PRIVATE
      KINETRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    kinetrix_benchmark(${name}_bench)
  endif()

  file(GLOB cli_sources CONFIGURE_DEPENDS ${dir}/cli/*.cpp)
  if(cli_sources)
    add_executable(${name}_cli ${cli_sources})
    target_link_libraries(${name}_cli PRIVATE ${name}_core)
    set_target_properties(${name}_cli PROPERTIES OUTPUT_NAME ${name})
  endif()
endfunction()

# Build rules of the GoogleTest programs.
#
# kinetrix_test_program(target): the program's own sources (the tests, not the
# libraries they test, which keep the build type's optimisation) are compiled
# unoptimised: optimising test bodies was a large share of the native build's
# time and checks nothing of the shipped code. A program of several test files
# also reads the headers every one of them pulls in (GoogleTest, nlohmann/json,
# the standard library's heavy ones) once, from a precompiled header; for one
# or two files making that header costs more than it saves.
function(kinetrix_test_program target)
  target_compile_options(${target} PRIVATE -O0)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count LESS 3)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h>
    <nlohmann/json.hpp>
    <algorithm>
    <cmath>
    <filesystem>
    <fstream>
    <map>
    <optional>
    <regex>
    <sstream>
    <string>
    <thread>
    <vector>)
endfunction()

# The libraries read the headers most of their files pull in (nlohmann/json,
# fmt, the standard library's heavy ones) once, from a precompiled header.
function(kinetrix_precompiled_headers target)
  if(EMSCRIPTEN)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <nlohmann/json.hpp>
    <algorithm>
    <array>
    <cmath>
    <cstdint>
    <functional>
    <map>
    <memory>
    <optional>
    <string>
    <string_view>
    <vector>
    ${ARGN})
endfunction()

# ccache caches a unit built with a precompiled header only when told to
# overlook the two things such a header hides from it: macros defined in the
# header and the time macros.
foreach(lang C CXX)
  if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endif()
endforeach()

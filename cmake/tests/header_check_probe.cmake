# The header check must fail on a header that compiles only after another one, also when the build batches sources
# (unity build). Writes a small project with two libraries made by vurex_add_library: "sound", whose headers each
# include what they use, and "leaning", whose second header uses a type of the first without including it (in one
# translation unit after the first it would compile). Builds both header checks; the first must pass, the second
# must fail on that header.
#   cmake -DVUREX_CMAKE_DIR=<cmake/> -DWORK=<folder> -DCXX=<compiler> -DGENERATOR=<generator> -P header_check_probe.cmake
file(REMOVE_RECURSE "${WORK}")
set(source "${WORK}/source")
file(WRITE "${source}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(header_check_probe CXX)\n"
    "set(CMAKE_CXX_STANDARD 20)\n"
    "list(APPEND CMAKE_MODULE_PATH \"${VUREX_CMAKE_DIR}\")\n"
    "include(VurexTargets)\n"
    "add_subdirectory(sound)\n"
    "add_subdirectory(leaning)\n")
foreach(library IN ITEMS sound leaning)
    file(WRITE "${source}/${library}/CMakeLists.txt"
        "vurex_add_library(${library} SOURCES src/${library}.cpp)\n")
    file(WRITE "${source}/${library}/src/${library}.cpp" "#include <${library}/a_name.hpp>\n")
    file(WRITE "${source}/${library}/include/${library}/a_name.hpp"
        "#pragma once\n#include <string>\nnamespace ${library} { struct Name { std::string text; }; }\n")
endforeach()
file(WRITE "${source}/sound/include/sound/b_label.hpp"
    "#pragma once\n#include <sound/a_name.hpp>\nnamespace sound { struct Label { Name name; }; }\n")
file(WRITE "${source}/leaning/include/leaning/b_label.hpp"
    "#pragma once\nnamespace leaning { struct Label { Name name; }; }\n")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${WORK}/build" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
            -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the probe project does not configure:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" --target sound_header_check
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the check fails on headers that include what they use:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" --target leaning_header_check
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the check passes a header that compiles only after another one:\n${output}")
endif()
if(NOT output MATCHES "leaning/b_label.hpp:[0-9]+:[0-9]+: error: [^\n]*Name")
    message(FATAL_ERROR "the check fails, but not on the leaning header:\n${output}")
endif()
message(STATUS "the header check refuses a header that compiles only after another one")
file(REMOVE_RECURSE "${WORK}")

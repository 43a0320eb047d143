# Helpers shared by every library of the tree.

# vurex_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static PIC library with public headers under include/ and private ones under src/.
function(vurex_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name}
        PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    add_library(vurex::${name} ALIAS ${name})
    vurex_header_check(${name})
endfunction()

# Every public header must compile on its own: one generated translation unit per header.
function(vurex_header_check name)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/include/*.hpp")
    if(NOT headers)
        return()
    endif()
    set(sources "")
    foreach(header IN LISTS headers)
        file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}/include" "${header}")
        string(MAKE_C_IDENTIFIER "${rel}" ident)
        set(src "${CMAKE_CURRENT_BINARY_DIR}/header_check/${ident}.cpp")
        file(CONFIGURE OUTPUT "${src}" CONTENT "#include <${rel}>\n")
        list(APPEND sources "${src}")
    endforeach()
    add_library(${name}_header_check OBJECT ${sources})
    target_link_libraries(${name}_header_check PRIVATE ${name})
endfunction()

# vurex_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [WORKING_DIRECTORY dir])
# One GoogleTest program; every test case becomes its own ctest entry and so its own process.
function(vurex_add_test name)
    if(NOT VUREX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "NO_MAIN" "WORKING_DIRECTORY;TEST_PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT TARGET ${name})
        add_executable(${name} ${A_SOURCES})
        target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock)
        if(NOT A_NO_MAIN)
            target_link_libraries(${name} PRIVATE GTest::gtest_main)
        else()
            target_link_libraries(${name} PRIVATE GTest::gtest)
        endif()
    endif()
    if(NOT A_WORKING_DIRECTORY)
        set(A_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    set(properties TIMEOUT 300)
    if(A_LABELS)
        list(APPEND properties LABELS "${A_LABELS}")
    endif()
    string(MAKE_C_IDENTIFIER "${name}_${A_TEST_PREFIX}_tests" test_list)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        TEST_PREFIX "${A_TEST_PREFIX}"
        TEST_LIST ${test_list}
        WORKING_DIRECTORY "${A_WORKING_DIRECTORY}"
        PROPERTIES ${properties})
    # PROPERTIES flattens lists, so several variables would reach only the first test property; set them on the
    # discovered tests from a script that ctest includes after the discovery.
    if(A_ENVIRONMENT)
        set(env_script "${CMAKE_CURRENT_BINARY_DIR}/${test_list}_environment.cmake")
        file(WRITE "${env_script}"
            "foreach(test IN LISTS ${test_list})\n"
            "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${A_ENVIRONMENT}\")\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_script}")
    endif()
endfunction()

# Tests of the C interface. Internal tests link the static library; C-level tests include only vurex.h and link
# libvurex.so. Every test case is its own process, since init and shut-down are process-wide and final.
vurex_add_test(sdk_internal_tests
    SOURCES
        tests/vault_mgr_test.cpp
        tests/call_frame_test.cpp
        tests/capability_bitmap_test.cpp
        tests/library_shutdown_test.cpp
        tests/module_catalog_test.cpp
        tests/log_callback_test.cpp
        tests/event_callback_test.cpp
        tests/async_call_test.cpp
        tests/messages_test.cpp
        tests/export_settings_records_test.cpp
    LIBS sdk utils_acquisition utils_processing)
if(TARGET sdk_internal_tests)
    target_include_directories(sdk_internal_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()

vurex_add_test(sdk_c_tests
    SOURCES
        tests/records_c_test.cpp
        tests/library_c_test.cpp
        tests/bad_input_c_test.cpp
        tests/lifecycle_c_test.cpp
        tests/calibration_c_test.cpp
    LIBS vurex)
if(TARGET sdk_c_tests)
    # The fixture files are written by their own program, so these tests see the core only through libvurex.so.
    target_compile_definitions(sdk_c_tests PRIVATE "VUREX_EXPECTED_BUILD_ID=\"${VUREX_BUILD_ID}\"")
    add_dependencies(sdk_c_tests vurex_make_fixtures)
    # A German catalogue in "locale" beside the test program, where the library looks first.
    vurex_add_catalogue(sdk_c_tests PO tests/locale/de.po DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/locale"
                        DOMAIN vurex_libs)
    if(TARGET sdk_internal_tests)  # the translated log callbacks
        vurex_add_catalogue(sdk_internal_tests PO tests/locale/de.po DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/locale"
                            DOMAIN vurex_libs)
    endif()
endif()

if(VUREX_BUILD_TESTS)
    # vurex.h compiles alone as strict C11 and as C++20.
    set(vurex_header_c "${CMAKE_CURRENT_SOURCE_DIR}/tests/header/vurex_h_alone.c")
    add_test(NAME sdk.header_alone_c11
        COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -pedantic -Werror -fsyntax-only
                -I${PROJECT_SOURCE_DIR}/include ${vurex_header_c})
    add_test(NAME sdk.header_alone_cxx20
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -x c++ -Wall -Wextra -pedantic -Werror -fsyntax-only
                -I${PROJECT_SOURCE_DIR}/include ${vurex_header_c})
    # Every function of the call frame is in the bad-input matrix; read from the sources when the test runs, so a new
    # family file is checked without a change here.
    add_test(NAME sdk.bad_input_coverage
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/src
                -DMATRIX=${CMAKE_CURRENT_SOURCE_DIR}/tests/bad_input_c_test.cpp
                -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_bad_input_coverage.cmake)
    # libvurex.so exports the vurex_ functions and the core classes only.
    find_program(VUREX_NM nm REQUIRED)
    add_test(NAME sdk.exported_symbols
        COMMAND ${CMAKE_COMMAND} -DNM=${VUREX_NM} -DLIBRARY=$<TARGET_FILE:vurex>
                -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_exports.cmake)
    # libvurex.so loads into a program that already runs (Python's ctypes, plug-in hosts).
    add_executable(vurex_late_load tests/late_load/late_load.c)
    add_test(NAME sdk.loadable_after_start
        COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${VUREX_NM} -DLIBRARY=$<TARGET_FILE:vurex>
                -DLOADER=$<TARGET_FILE:vurex_late_load>
                -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/late_load/check_loadable.cmake)
    include(tests/installed_package/installed_package.cmake)
endif()

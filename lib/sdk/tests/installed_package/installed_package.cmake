# Applications of libvurex.so, built against the installed package: the fixture installs the tree into a fresh
# prefix; one test builds a small C program there with find_package(Vurex) and again with pkg-config, another a
# small C++ program that uses the core's classes through Vurex::core, a third the C snippets of the user documents;
# each runs its programs.
set(vurex_install_root "${CMAKE_CURRENT_BINARY_DIR}/installed_package")
# The examples that build against the install (examples/CMakeLists.txt) take the same prefix.
set(VUREX_TEST_INSTALL_ROOT "${vurex_install_root}" CACHE INTERNAL "Prefix root of the installed-package tests")
set(vurex_install_sanitize_flags "")
if(VUREX_SANITIZE)
    set(vurex_install_sanitize_flags "-fsanitize=address,undefined")
endif()
add_test(NAME sdk.installed_package.install
    COMMAND ${CMAKE_COMMAND} -DROOT=${vurex_install_root} -DBINARY_DIR=${PROJECT_BINARY_DIR}
            -DREADELF=${CMAKE_READELF} -DDEBUG_INFO=${VUREX_INSTALL_DEBUG_INFO}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/install.cmake)
set_tests_properties(sdk.installed_package.install PROPERTIES FIXTURES_SETUP vurex_installed)
add_test(NAME sdk.installed_package.c_program
    COMMAND ${CMAKE_COMMAND} -DROOT=${vurex_install_root}
            -DPROJECT=${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/project
            -DMAKE_FIXTURES=$<TARGET_FILE:vurex_make_fixtures> -DC_COMPILER=${CMAKE_C_COMPILER}
            "-DEXTRA_FLAGS=${vurex_install_sanitize_flags}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/build_and_run.cmake)
set_tests_properties(sdk.installed_package.c_program PROPERTIES FIXTURES_REQUIRED vurex_installed TIMEOUT 600)
add_test(NAME sdk.installed_package.cpp_program
    COMMAND ${CMAKE_COMMAND} -DROOT=${vurex_install_root}
            -DPROJECT=${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/cpp_project
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            "-DEXTRA_FLAGS=${vurex_install_sanitize_flags}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/build_and_run_cpp.cmake)
set_tests_properties(sdk.installed_package.cpp_program PROPERTIES FIXTURES_REQUIRED vurex_installed TIMEOUT 600)
# The C snippets of the user documents, built against the same install and run on its samples.
add_test(NAME sdk.installed_package.doc_snippets
    COMMAND ${CMAKE_COMMAND} -DROOT=${vurex_install_root} -DC_COMPILER=${CMAKE_C_COMPILER}
            -DDOCS_DIR=${PROJECT_SOURCE_DIR}/docs
            "-DEXTRA_FLAGS=${vurex_install_sanitize_flags}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/installed_package/doc_snippets.cmake)
set_tests_properties(sdk.installed_package.doc_snippets PROPERTIES FIXTURES_REQUIRED vurex_installed TIMEOUT 300)
# The installed library, stripped, loads into a program that already runs, as the build tree's does.
add_test(NAME sdk.installed_package.loadable_after_start
    COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DNM=${VUREX_NM}
            -DLIBRARY=${vurex_install_root}/prefix/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vurex>
            -DLOADER=$<TARGET_FILE:vurex_late_load>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/late_load/check_loadable.cmake)
set_tests_properties(sdk.installed_package.loadable_after_start PROPERTIES FIXTURES_REQUIRED vurex_installed)

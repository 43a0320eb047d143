# Helpers shared by every library of the tree.
#   vurex_add_library     one static library; it also becomes part of libvurex.so (the archive list below)
#   vurex_add_test        one GoogleTest program, each test suite its own ctest entry
#   vurex_add_catalogue   a gettext catalogue compiled before a target is built
#   vurex_header_check    every public header compiles alone (called by vurex_add_library)

# Every build is a unity build, the plain one (build/release) as much as CI's, so that CI's compile proves the plain
# build's: the sources of each target are compiled in batches of 32, and the headers they share are parsed once per
# batch.
# -DCMAKE_UNITY_BUILD=OFF turns it off, -DCMAKE_UNITY_BUILD_BATCH_SIZE=<n> sets the batch. Each source keeps the
# helpers of its anonymous namespace in a namespace named after the file, so that no name clashes with another source
# of the batch (docs/ci.md). A source that cannot share a batch is marked in its library's CMakeLists.txt, with the
# reason:
#   set_source_files_properties(<source> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and a target whose sources nearly all clash is never batched: set_target_properties(<t> PROPERTIES UNITY_BUILD OFF).
# Kernel sources never join a batch (they carry options of their own), so they build in parallel.
if(NOT DEFINED CMAKE_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
endif()
if(CMAKE_UNITY_BUILD AND NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 32)
endif()
# A batch includes its sources by absolute path, so __FILE__ (every GoogleTest assertion) would name the checkout and
# a clone elsewhere would miss the compiler cache for the batch; the map makes it relative to the checkout (ccache
# hashes only the option's name, the preprocessed text is then the same in every clone).
if(CMAKE_UNITY_BUILD)
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=>")
    # GCC takes a source included by a batch for a header, and warns of a class there that holds a type of the
    # source's anonymous namespace as if other units could see the class; the source is still compiled only once.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>")
    endif()
endif()

# Off by default: GCC's precompiled header differs from one build to the next and the compiler cache hashes it into
# every unit that uses it, so a fresh clone missed the cache for nearly every batch (docs/ci.md); cold, it saved 3%.
option(VUREX_PCH "Precompile the heavy outside headers of each library and test program" OFF)

# The archives that make libvurex.so, in link order: every library made by vurex_add_library joins it when it is
# made, so a new library cannot be left out of the shared library. lib/sdk reads the list, so a library must be added
# before lib/sdk in the top-level CMakeLists.txt; the check at its end says so when one is not.
define_property(GLOBAL PROPERTY VUREX_SHARED_ARCHIVES
    BRIEF_DOCS "The static libraries that libvurex.so takes whole"
    FULL_DOCS "Filled by vurex_add_library; read by lib/sdk when it makes libvurex.so.")

# vurex_shared_archives(<out-var>): the archive list as it stands.
function(vurex_shared_archives out)
    get_property(archives GLOBAL PROPERTY VUREX_SHARED_ARCHIVES)
    set(${out} ${archives} PARENT_SCOPE)
endfunction()

# Outside headers worth precompiling: each costs tens of thousands of lines in every file that includes it. A
# library or test program precompiles those of its own dependencies (PRECOMPILE of vurex_add_library, inherited by
# the tests that link it through the VUREX_PRECOMPILE property).
set(VUREX_PCH_BOOST_LOCALE <boost/locale/format.hpp> <boost/locale/message.hpp>)
set(VUREX_PCH_OPENCV <opencv2/core/mat.hpp>)
set(VUREX_PCH_FLATBUFFERS <flatbuffers/flatbuffers.h>)
set(VUREX_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# The test programs labelled "concurrency": the ThreadSanitizer stage of CI builds this target and nothing else.
if(VUREX_BUILD_TESTS)
    add_custom_target(vurex_concurrency_tests)
endif()

# vurex_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [PRECOMPILE <header>...])
# One static PIC library with public headers under include/ and private ones under src/, taken whole into
# libvurex.so. PRECOMPILE names outside headers its sources and its users include often.
function(vurex_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;PRECOMPILE" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name}
        PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    add_library(vurex::${name} ALIAS ${name})
    set_property(GLOBAL APPEND PROPERTY VUREX_SHARED_ARCHIVES ${name})
    # The dependencies' precompiled headers are this library's too: its users include their headers.
    _vurex_precompile(${name} ${A_PRECOMPILE} FROM ${A_PUBLIC_DEPS} ${A_PRIVATE_DEPS})
    vurex_header_check(${name})
endfunction()

# _vurex_precompile(<target> <header>... FROM <dependency>... [TEST_PROGRAM])
# Precompiles the headers given and those of the dependencies made by vurex_add_library; records them on <target>.
# Test programs share one precompiled header per list of headers: they are built with the same options, and a
# precompiled header costs as much as several test files.
function(_vurex_precompile target)
    cmake_parse_arguments(A "TEST_PROGRAM" "" "FROM" ${ARGN})
    set(headers ${A_UNPARSED_ARGUMENTS})
    foreach(dep IN LISTS A_FROM)
        if(TARGET ${dep})
            get_target_property(inherited ${dep} VUREX_PRECOMPILE)
            if(inherited)
                list(APPEND headers ${inherited})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    set_target_properties(${target} PROPERTIES VUREX_PRECOMPILE "${headers}")
    if(NOT VUREX_PCH OR NOT headers)
        return()
    endif()
    if(A_TEST_PROGRAM)
        string(MD5 key "${headers}")
        get_property(owner GLOBAL PROPERTY VUREX_TEST_PCH_${key})
        if(owner)
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
            return()
        endif()
        set_property(GLOBAL PROPERTY VUREX_TEST_PCH_${key} ${target})
    endif()
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# vurex_header_check(<name> [LIBS ...])
# Every public header must compile on its own: one generated translation unit per header, never with a precompiled
# header, which would hide a missing include. The units are compiled, not only checked for syntax, so that the
# compiler cache keeps them: an include-only unit costs a tenth more to compile than to check, and a warm CI run
# then checks again only the headers that changed.
function(vurex_header_check name)
    cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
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
    target_link_libraries(${name}_header_check PRIVATE ${name} ${A_LIBS})
    # Never batched either: in one translation unit, a header would see what the headers before it included.
    set_target_properties(${name}_header_check PROPERTIES
        DISABLE_PRECOMPILE_HEADERS ON
        UNITY_BUILD OFF
        VUREX_COMPILE_ONLY ON)
endfunction()

# vurex_add_catalogue(<target> PO <file.po> DIRECTORY <locale-dir> DOMAIN <domain> [LOCALE <name>])
# Compiles a gettext catalogue into <locale-dir>/<name>/LC_MESSAGES/<domain>.mo (name "de_DE" unless given) before
# <target> is built. Several targets may name the same catalogue.
function(vurex_add_catalogue target)
    cmake_parse_arguments(A "" "PO;DIRECTORY;DOMAIN;LOCALE" "" ${ARGN})
    if(NOT A_LOCALE)
        set(A_LOCALE de_DE)
    endif()
    find_program(VUREX_MSGFMT msgfmt REQUIRED)
    get_filename_component(po "${A_PO}" ABSOLUTE)
    set(mo "${A_DIRECTORY}/${A_LOCALE}/LC_MESSAGES/${A_DOMAIN}.mo")
    file(RELATIVE_PATH rel "${CMAKE_BINARY_DIR}" "${mo}")
    string(MAKE_C_IDENTIFIER "catalogue_${rel}" catalogue_target)
    if(NOT TARGET ${catalogue_target})
        add_custom_command(OUTPUT "${mo}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${A_DIRECTORY}/${A_LOCALE}/LC_MESSAGES"
            COMMAND ${VUREX_MSGFMT} --check -o "${mo}" "${po}"
            DEPENDS "${po}"
            VERBATIM)
        add_custom_target(${catalogue_target} DEPENDS "${mo}")
    endif()
    add_dependencies(${target} ${catalogue_target})
endfunction()

# vurex_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [WORKING_DIRECTORY dir]
#                [ORDERS <order>... [ORDER_OFFSET n]])
# One GoogleTest program; every test suite becomes its own ctest entry and so its own process, named
# <TEST_PREFIX><program>.<suite> (cmake/gtest_suites.cmake says why not one per case). The program links
# the test helpers of lib/test_support and precompiles GoogleTest and the heavy headers of the libraries it tests.
# A test labelled "concurrency" also runs in the ThreadSanitizer stage of CI (.ci/run tsan).
function(vurex_add_test name)
    if(NOT VUREX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(A "NO_MAIN" "WORKING_DIRECTORY;TEST_PREFIX;ORDER_OFFSET;SKIP_RETURN_CODE"
                          "SOURCES;LIBS;LABELS;ENVIRONMENT;ORDERS" ${ARGN})
    if(VUREX_CUDA STREQUAL "toolkit")
        _vurex_needs_standin(standin ${A_SOURCES})
        if(standin)
            # It drives the stand-in's emulated device, which the toolkit build does not have: the program is
            # defined for what its CMakeLists.txt sets on it, but never built or run, and vurex_kernel_sources only
            # registers its kernels.
            if(NOT TARGET ${name})
                add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
                set_target_properties(${name} PROPERTIES VUREX_STANDIN_PROGRAM ON)
            endif()
            return()
        endif()
    endif()
    if(NOT TARGET ${name})
        add_executable(${name} ${A_SOURCES})
        # The sanitizer builds check test programs less closely than libraries (CMakeLists.txt says which checks).
        set_target_properties(${name} PROPERTIES VUREX_TEST_PROGRAM ON)
        if(VUREX_KERNEL_CHECKS)
            # It links the race-checked kernels of its libraries (cmake/VurexKernels.cmake).
            set_target_properties(${name} PROPERTIES VUREX_KERNEL_CHECKED ON)
        endif()
        target_link_libraries(${name} PRIVATE ${A_LIBS} test_support GTest::gmock)
        if(NOT A_NO_MAIN)
            target_link_libraries(${name} PRIVATE GTest::gtest_main)
        else()
            target_link_libraries(${name} PRIVATE GTest::gtest)
        endif()
        _vurex_precompile(${name} ${VUREX_PCH_GTEST} FROM ${A_LIBS} TEST_PROGRAM)
        if(VUREX_TSAN)
            # The sanitizer runtime finds the program's suppressions only among its dynamic symbols.
            target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/lib/test_support/src/tsan_suppressions.cpp")
            target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=__tsan_default_suppressions")
        endif()
        if(VUREX_CUDA STREQUAL "toolkit")
            # A gpu-route entry exits 77 (skipped) on a machine without a device (vurex_add_route_tests).
            target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/lib/test_support/src/device_guard.cpp")
            target_link_libraries(${name} PRIVATE CUDA::cudart)
        endif()
    endif()
    if("concurrency" IN_LIST A_LABELS)
        add_dependencies(vurex_concurrency_tests ${name})
    endif()
    if(NOT A_WORKING_DIRECTORY)
        set(A_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    string(MAKE_C_IDENTIFIER "${name}_${A_TEST_PREFIX}_tests" test_list)
    _vurex_discover_suites(${name} "${A_TEST_PREFIX}" ${test_list} "${A_WORKING_DIRECTORY}")
    # PROPERTIES flattens lists, so a second label or variable would become a property name of its own; set them on
    # the discovered tests from a script that ctest includes after the discovery.
    if(A_ENVIRONMENT OR A_LABELS OR A_ORDERS OR A_SKIP_RETURN_CODE)
        set(properties_script "${CMAKE_CURRENT_BINARY_DIR}/${test_list}_properties.cmake")
        set(environment "${A_ENVIRONMENT}")
        set(before "")
        set(step "")
        # ORDERS: the stand-in's thread and block orders, one per test suite in turn from ORDER_OFFSET on, so that
        # every program meets every order at the cost of one run; VUREX_GPU_ORDER in ctest's environment sets one
        # for all.
        if(A_ORDERS)
            if(NOT A_ORDER_OFFSET)
                set(A_ORDER_OFFSET 0)
            endif()
            list(LENGTH A_ORDERS order_count)
            string(REPLACE ";" " " orders "${A_ORDERS}")
            math(EXPR first "${A_ORDER_OFFSET} % ${order_count}")
            set(before "set(orders ${orders})\nset(index ${first})\n")
            set(step "  math(EXPR index \"(\${index} + 1) % ${order_count}\")\n")
            list(APPEND environment "HALVEX_CUDA_THREAD_ORDER=\${order}")
        endif()
        set(properties "")
        if(environment)
            string(APPEND properties " ENVIRONMENT \"${environment}\"")
        endif()
        if(A_LABELS)
            string(APPEND properties " LABELS \"${A_LABELS}\"")
        endif()
        if(A_SKIP_RETURN_CODE)
            string(APPEND properties " SKIP_RETURN_CODE ${A_SKIP_RETURN_CODE}")
        endif()
        set(pick "")
        if(A_ORDERS)
            set(pick "  list(GET orders \${index} order)\n"
                     "  if(DEFINED ENV{VUREX_GPU_ORDER})\n"
                     "    set(order \"\$ENV{VUREX_GPU_ORDER}\")\n"
                     "  endif()\n")
            string(CONCAT pick ${pick})
        endif()
        file(WRITE "${properties_script}"
            "${before}"
            "foreach(test IN LISTS ${test_list})\n"
            "${pick}"
            "  set_tests_properties(\"\${test}\" PROPERTIES${properties})\n"
            "${step}"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_script}")
    endif()
endfunction()

# _vurex_needs_standin(<out-var> <source>...)
# True when a source, or a header of the tree it includes by quotes, reaches the stand-in's own controls (device
# count, orders, race check, launches): such a test program drives the emulated device and is left out of the toolkit
# build. The dialect headers (kernel.hpp, element_conversion.hpp, device_sort.hpp) are not the stand-in's.
function(_vurex_needs_standin out)
    set(pending ${ARGN})
    list(TRANSFORM pending PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
    set(seen "")
    set(found FALSE)
    while(pending AND NOT found)
        list(POP_FRONT pending file)
        if(file IN_LIST seen OR NOT EXISTS "${file}")
            continue()
        endif()
        list(APPEND seen "${file}")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include|halvex_cuda::(set_|detail::)")
        foreach(line IN LISTS lines)
            if(line MATCHES "halvex_cuda/(control|launch|runtime|radix_sort|device_math)\\.hpp|halvex_cuda::(set_|detail::)")
                set(found TRUE)
                break()
            elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
                get_filename_component(directory "${file}" DIRECTORY)
                list(APPEND pending "${directory}/${CMAKE_MATCH_1}")
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# _vurex_discover_suites(<target> <prefix> <test-list-var> <working-dir>)
# Before each ctest run, lists the suites of <target> again if it was rebuilt since (cmake/gtest_suites.cmake) and
# adds their entries; <test-list-var> holds their names for the properties script of vurex_add_test. A suite whose
# cases need a process each is marked, with the reason, beside the program in its library's CMakeLists.txt:
#   set_property(TARGET <program> APPEND PROPERTY VUREX_CASE_PROCESSES <suite>)
function(_vurex_discover_suites target prefix test_list working_dir)
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${test_list}")
    set(tests_file "${base}_suites.cmake")
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_suites.cmake")
    file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${tests_file}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"${script}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include(\"${script}\")
    vurex_write_suite_tests(EXECUTABLE [==[$<TARGET_FILE:${target}>]==] WORKING_DIR [==[${working_dir}]==]
      PREFIX [==[${prefix}${target}.]==] TEST_LIST ${test_list} CTEST_FILE [==[${tests_file}]==] TIMEOUT 300
      ALONE [==[$<TARGET_PROPERTY:${target},VUREX_CASE_PROCESSES>]==])
  endif()
  include(\"${tests_file}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# vurex_add_route_tests(<name> [NO_MAIN] SOURCES ... LIBS ... [ROUTES ...] [LABELS ...] [HOST_LABELS ...])
# One test program registered once per route, since the CUDA use is fixed per process: "gpu" (the emulated device,
# streams run eagerly), "gpu-deferred" (the same device with deferred streams, so a missing wait shows as a wrong
# result) and "host" (no device). Both GPU routes take the thread and block orders forward, reverse and shuffle in
# turn; with VUREX_KERNEL_CHECKS the eager route race checks every launch, the deferred one only where the program has
# no eager route (the check looks at one launch at a time, so it finds the same faults on either route, and it doubles
# a launch's cost).
# Test names start with "<route>-route."; labels gpu-route or host-route, plus LABELS, plus HOST_LABELS on the host
# route only (the ThreadSanitizer stage takes the host route). ROUTES defaults to all three.
function(vurex_add_route_tests name)
    cmake_parse_arguments(A "NO_MAIN" "" "SOURCES;LIBS;ROUTES;LABELS;HOST_LABELS" ${ARGN})
    if(NOT A_ROUTES)
        set(A_ROUTES gpu gpu-deferred host)
    endif()
    set(no_main "")
    if(A_NO_MAIN)
        set(no_main NO_MAIN)
    endif()
    foreach(route IN LISTS A_ROUTES)
        # The GPU routes ask the stand-in for its one device, which it reports only when asked (a program that
        # links it gets the host route by default, as on a machine without a GPU). They take the stand-in's thread
        # and block orders in turn, the deferred route starting one order further, so that a test meets two of them.
        set(environment ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=1)
        if(VUREX_KERNEL_CHECKS)
            # Only kernels built with the access records can be checked; without them the check would see nothing.
            list(APPEND environment HALVEX_CUDA_RACE_CHECK=1)
        endif()
        set(orders ORDERS forward reverse shuffle)
        set(labels gpu-route ${A_LABELS})
        if(route STREQUAL "gpu-deferred")
            if("gpu" IN_LIST A_ROUTES)
                set(environment ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=1)
            endif()
            list(APPEND environment HALVEX_CUDA_STREAM_MODE=deferred)
            list(APPEND orders ORDER_OFFSET 1)
        elseif(route STREQUAL "host")
            set(environment ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0)
            set(orders "")
            set(labels host-route ${A_LABELS} ${A_HOST_LABELS})
        elseif(NOT route STREQUAL "gpu")
            message(FATAL_ERROR "vurex_add_route_tests: unknown route ${route}")
        endif()
        set(skip "")
        if(VUREX_CUDA STREQUAL "toolkit")
            # Real devices: the host route hides them; a GPU route needs one and is skipped without (exit 77 of
            # lib/test_support/src/device_guard.cpp), never run on the host route and reported passed.
            if(route STREQUAL "host")
                list(APPEND environment "CUDA_VISIBLE_DEVICES=")
            else()
                list(APPEND environment VUREX_TEST_NEEDS_DEVICE=1)
                set(skip SKIP_RETURN_CODE 77)
            endif()
        endif()
        vurex_add_test(${name} ${no_main}
            SOURCES ${A_SOURCES}
            LIBS ${A_LIBS}
            TEST_PREFIX "${route}-route."
            LABELS ${labels}
            ${environment}
            ${orders}
            ${skip}
        )
    endforeach()
endfunction()

# The header check itself is tested: a header that compiles only after another one must fail it, batched or not.
if(VUREX_BUILD_TESTS)
    add_test(NAME cmake.header_check_probe
        COMMAND "${CMAKE_COMMAND}" "-DVUREX_CMAKE_DIR=${CMAKE_CURRENT_LIST_DIR}"
                "-DWORK=${CMAKE_BINARY_DIR}/header_check_probe" "-DCXX=${CMAKE_CXX_COMPILER}"
                "-DGENERATOR=${CMAKE_GENERATOR}" -P "${CMAKE_CURRENT_LIST_DIR}/tests/header_check_probe.cmake")
endif()

# Kernel sources (*.cu, written in the dialect of platform/cuda/dialect/halvex_cuda/kernel.hpp) are C++ for the CPU
# stand-in and CUDA C++ for nvcc. Each one is built into its target by the C++ compiler and also compiled by nvcc
# against the real toolkit headers by a ctest entry labelled nvcc, so a kernel that would not build for a GPU fails
# here. The stand-in's headers are never on nvcc's include path: a kernel source includes the dialect header,
# <cuda_runtime.h> and headers of its own directory only.
#
# Further entries labelled nvcc: no __global__ outside a registered kernel source or header, host sources that call
# the CUDA runtime compile against the toolkit's own headers, and the stand-in declares what those headers declare.
# Without nvcc they are skipped, except under CI=true, where a missing toolkit fails them.
find_program(VUREX_NVCC nvcc HINTS ENV CUDA_PATH PATH_SUFFIXES bin PATHS /usr/local/cuda/bin)
set(VUREX_KERNEL_DIALECT_DIR "${CMAKE_CURRENT_LIST_DIR}/../platform/cuda/dialect")
set(VUREX_NVCC_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/nvcc_check.sh")
set(VUREX_TOOLKIT_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/toolkit_check.py")
set(VUREX_KERNEL_PLACES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/kernel_places_check.sh")

# Kernel sources record every load and store for the stand-in's race check (halvex_cuda::set_race_check): the
# compiler's thread-sanitizer instrumentation, answered by the stand-in's own hooks. The real ThreadSanitizer build
# brings its own runtime, and the fuzz build never runs kernels.
#
# Only test programs carry the records. A library's kernel sources are built into the library plainly, as
# libvurex.so, the tools and the benchmarks take them: no hook, no initial-exec thread-local (which would give
# libvurex.so the STATIC_TLS flag, so that no program could load it after start-up). With the tests, they are built a
# second time with the records into an object library that only programs marked VUREX_KERNEL_CHECKED link (every
# test program is, vurex_add_test): CMake puts those objects on the link line before every archive, so the plain
# members of the library are never taken there. The second build is the kernel sources only: 30 sources, about 2
# CPU-minutes at -O3 beside 2.5 for their checked build; the sanitizer build compiles it at -O0 uninstrumented.
if(VUREX_TSAN OR VUREX_FUZZ)
    set(vurex_kernel_checks_default OFF)
else()
    set(vurex_kernel_checks_default ON)
endif()
option(VUREX_KERNEL_CHECKS "Build kernel sources for the test programs with the access records of the stand-in's race check"
       ${vurex_kernel_checks_default})
if(VUREX_KERNEL_CHECKS AND (VUREX_TSAN OR VUREX_FUZZ))
    message(FATAL_ERROR "VUREX_KERNEL_CHECKS excludes VUREX_TSAN and VUREX_FUZZ")
endif()
define_property(TARGET PROPERTY VUREX_KERNEL_CHECKED
    BRIEF_DOCS "The program links the race-checked build of the kernel sources"
    FULL_DOCS "Set by vurex_add_test; read by the link interface of every library with kernel sources.")
set(vurex_kernel_checked "$<BOOL:$<TARGET_PROPERTY:VUREX_KERNEL_CHECKED>>")

define_property(GLOBAL PROPERTY VUREX_KERNEL_PLACES
    BRIEF_DOCS "Kernel sources and headers registered by vurex_kernel_sources"
    FULL_DOCS "The only files in which __global__ may stand; checked by the ctest entry nvcc.kernel_places.")

# vurex_kernel_sources(<target> [NO_CHECKS] <source.cu | header.hpp>...)
# Builds the .cu files into <target> and registers the headers that define or declare kernels beside them. Kernels of
# a test program carry the access records; those of a library get a checked build for the test programs besides
# (above). NO_CHECKS leaves the records out of a program, for benchmarks, whose kernels then run at full speed.
function(vurex_kernel_sources target)
    cmake_parse_arguments(A "NO_CHECKS" "" "" ${ARGN})
    set(files ${A_UNPARSED_ARGUMENTS})
    list(TRANSFORM files PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    set_property(GLOBAL APPEND PROPERTY VUREX_KERNEL_PLACES ${files})
    set(sources ${files})
    list(FILTER sources INCLUDE REGEX "\\.cu$")
    get_target_property(type ${target} TYPE)
    set(checked_build OFF)
    if(VUREX_KERNEL_CHECKS AND NOT A_NO_CHECKS)
        if(type STREQUAL "EXECUTABLE")
            # Its own kernels reach the hooks, which come with platform_cuda's link interface to checked programs.
            set_target_properties(${target} PROPERTIES VUREX_KERNEL_CHECKED ON)
        elseif(VUREX_BUILD_TESTS)
            set(checked_build ON)
        endif()
    endif()
    # The options depend on the target that compiles the source (the source's properties are shared by every target
    # of the directory): the checked ones for a VUREX_KERNEL_CHECKED target, the plain ones otherwise.
    # Optimised like device code is: a barrier-free block is a loop over its threads that should vectorise. The
    # precompiled headers of the target were made with other options; a kernel source includes little anyway.
    set(plain "$<$<NOT:$<CONFIG:Debug>>:-O3>")
    if(VUREX_FUZZ OR VUREX_TSAN OR (VUREX_SANITIZE AND checked_build))
        # These builds run no plain kernel: the fuzz targets read files, the ThreadSanitizer tests take the host route
        # (kernel threads are fibers, which only AddressSanitizer is told of), and in the sanitizer build every
        # program that launches kernels is a test program with the checked ones. Kernel sources only have to link
        # there; optimising and instrumenting their templates was half of the fuzz build and a sixth of their
        # compile in the ThreadSanitizer build.
        set(plain -O0 -fno-sanitize=all)
    endif()
    set(checked "${plain}")
    if(VUREX_KERNEL_CHECKS)
        set(checked "$<$<NOT:$<CONFIG:Debug>>:-O3>")
        if(VUREX_SANITIZE)
            # GCC instruments for one of the two only; the race check also finds what AddressSanitizer would find
            # in device memory a kernel is given.
            list(APPEND checked -fno-sanitize=address)
        endif()
        list(APPEND checked -fsanitize=thread --param=tsan-instrument-func-entry-exit=0)
        # At -O0 every local of a kernel thread lives in memory, and each of its loads and stores reaches the race
        # check too; -O1 keeps locals in registers, as device code does, and compiles no slower.
        list(APPEND checked "$<$<CONFIG:Debug>:-O1>")
    endif()
    list(TRANSFORM plain REPLACE "^(.+)$" "$<$<NOT:${vurex_kernel_checked}>:\\1>")
    list(TRANSFORM checked REPLACE "^(.+)$" "$<${vurex_kernel_checked}:\\1>")
    # Checked objects go into programs only, so their thread-locals may take the initial-exec model
    # (platform/cuda/include/halvex_cuda/launch.hpp).
    set_source_files_properties(${sources} PROPERTIES LANGUAGE CXX SKIP_PRECOMPILE_HEADERS ON
        COMPILE_OPTIONS "${plain};${checked}"
        COMPILE_DEFINITIONS "$<${vurex_kernel_checked}:HALVEX_CUDA_STATIC_TLS>")
    target_sources(${target} PRIVATE ${sources})
    if(checked_build)
        # A kernel source includes the dialect, <cuda_runtime.h> and headers of its own directory only (nvcc_check.sh),
        # so platform_cuda's include directories are all it needs.
        add_library(${target}_checked_kernels OBJECT ${sources})
        target_link_libraries(${target}_checked_kernels PRIVATE platform_cuda)
        set_target_properties(${target}_checked_kernels PROPERTIES VUREX_KERNEL_CHECKED ON)
        target_link_libraries(${target} INTERFACE "$<${vurex_kernel_checked}:$<TARGET_OBJECTS:${target}_checked_kernels>>")
    endif()
    if(NOT VUREX_BUILD_TESTS)
        return()
    endif()
    set(nvcc "${VUREX_NVCC}")
    if(NOT nvcc)
        set(nvcc "")
    endif()
    find_program(VUREX_CCACHE ccache)
    set(launcher "${VUREX_CCACHE}")
    if(NOT launcher)
        set(launcher "")
    endif()
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source}")
        string(MAKE_C_IDENTIFIER "${rel}" ident)
        add_test(NAME "nvcc.${rel}"
            COMMAND sh "${VUREX_NVCC_CHECK_SCRIPT}" "${nvcc}" "${CMAKE_CXX_COMPILER}" "${VUREX_KERNEL_DIALECT_DIR}"
                    "${source}" "${CMAKE_CURRENT_BINARY_DIR}/nvcc_check/${ident}.o" "${launcher}")
        set_tests_properties("nvcc.${rel}" PROPERTIES LABELS nvcc SKIP_RETURN_CODE 77 TIMEOUT 600)
    endforeach()
endfunction()

# The checks of the whole tree, registered once the tree has registered its kernel sources.
function(_vurex_toolkit_checks)
    if(NOT VUREX_BUILD_TESTS)
        return()
    endif()
    get_property(places GLOBAL PROPERTY VUREX_KERNEL_PLACES)
    list(JOIN places "\n" places_text)
    file(WRITE "${PROJECT_BINARY_DIR}/kernel_places.txt" "${places_text}\n")
    # Only the folders this build configures: a folder left out registers none of its kernel sources.
    set(folders lib platform tools examples include)
    if(VUREX_BUILD_BENCH)
        list(APPEND folders bench)
    endif()
    add_test(NAME nvcc.kernel_places
        COMMAND sh "${VUREX_KERNEL_PLACES_SCRIPT}" "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/kernel_places.txt"
                ${folders})
    set(nvcc "${VUREX_NVCC}")
    if(NOT nvcc)
        set(nvcc "")
    endif()
    find_package(Python3 COMPONENTS Interpreter)
    if(NOT Python3_Interpreter_FOUND)
        message(WARNING "python3 not found: host sources are not compiled against the CUDA toolkit's headers")
        set_tests_properties(nvcc.kernel_places PROPERTIES LABELS nvcc)
        return()
    endif()
    add_test(NAME nvcc.host_sources
        COMMAND "${Python3_EXECUTABLE}" "${VUREX_TOOLKIT_CHECK_SCRIPT}" host --nvcc "${nvcc}"
                --build "${PROJECT_BINARY_DIR}" --source "${PROJECT_SOURCE_DIR}")
    add_test(NAME nvcc.runtime_declarations
        COMMAND "${Python3_EXECUTABLE}" "${VUREX_TOOLKIT_CHECK_SCRIPT}" declarations --nvcc "${nvcc}"
                --build "${PROJECT_BINARY_DIR}" --source "${PROJECT_SOURCE_DIR}" --compiler "${CMAKE_CXX_COMPILER}")
    set_tests_properties(nvcc.kernel_places nvcc.host_sources nvcc.runtime_declarations PROPERTIES
        LABELS nvcc SKIP_RETURN_CODE 77 TIMEOUT 600)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vurex_toolkit_checks)

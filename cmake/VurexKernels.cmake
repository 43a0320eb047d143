# Kernel sources (*.cu, written in the dialect of platform/cuda/dialect/halvex_cuda/kernel.hpp) are C++ for the CPU
# stand-in and CUDA C++ for nvcc. Each one is built into its target by the C++ compiler and, when nvcc is found, also
# compiled by nvcc against the real toolkit headers by a ctest entry labelled nvcc, so a kernel that would not build
# for a GPU fails here. The stand-in's headers are never on nvcc's include path: a kernel source includes the dialect
# header, <cuda_runtime.h> and headers of its own directory only.
find_program(VUREX_NVCC nvcc HINTS ENV CUDA_PATH PATH_SUFFIXES bin PATHS /usr/local/cuda/bin)
set(VUREX_KERNEL_DIALECT_DIR "${CMAKE_CURRENT_LIST_DIR}/../platform/cuda/dialect")
set(VUREX_NVCC_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/nvcc_check.sh")

# vurex_kernel_sources(<target> <source.cu>...)
function(vurex_kernel_sources target)
    set(sources ${ARGN})
    list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    # Optimised like device code is: a barrier-free block is a loop over its threads that should vectorise.
    set_source_files_properties(${sources} PROPERTIES LANGUAGE CXX
        COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O3>")
    target_sources(${target} PRIVATE ${sources})
    if(NOT VUREX_BUILD_TESTS)
        return()
    endif()
    set(nvcc "${VUREX_NVCC}")
    if(NOT nvcc)
        set(nvcc "")
    endif()
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${source}")
        string(MAKE_C_IDENTIFIER "${rel}" ident)
        add_test(NAME "nvcc.${rel}"
            COMMAND sh "${VUREX_NVCC_CHECK_SCRIPT}" "${nvcc}" "${CMAKE_CXX_COMPILER}"
                    "${VUREX_KERNEL_DIALECT_DIR}" "${source}" "${CMAKE_CURRENT_BINARY_DIR}/nvcc_check/${ident}.o")
        set_tests_properties("nvcc.${rel}" PROPERTIES LABELS nvcc SKIP_RETURN_CODE 77 TIMEOUT 300)
    endforeach()
endfunction()

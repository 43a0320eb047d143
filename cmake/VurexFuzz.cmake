# vurex_add_fuzz_target(<name> TARGET_SOURCE <file> [CORPUS_SOURCE <file>] LIBS ...)
# <name>: the fuzz target (LLVMFuzzerTestOneInput), kept in the fuzz/ folder of the library it fuzzes, which
# includes its <name>.cmake. Its seeds are the files kept in the tree under that folder's corpus/<name>/ and, with CORPUS_SOURCE, those its generator <name>_corpus writes into
# ${CMAKE_BINARY_DIR}/fuzz/<name> (made with the current writers, so they follow the file formats). Without
# VUREX_FUZZ the target links corpus_main.cpp and ctest runs every seed through it ("<name>.corpus", after
# "<name>.seed" when there is a generator); with VUREX_FUZZ (the top-level option, which also instruments every
# library) it links libFuzzer for scripts/fuzz. Every target sees lib/utils_common/fuzz (quiet_log.hpp), and the
# corpus runner is lib/utils_common/fuzz/corpus_main.cpp.
include_guard(GLOBAL)

function(vurex_add_fuzz_target name)
    cmake_parse_arguments(A "" "TARGET_SOURCE;CORPUS_SOURCE" "LIBS" ${ARGN})
    if(VUREX_CUDA STREQUAL "toolkit")
        _vurex_needs_standin(standin "${A_TARGET_SOURCE}")
        if(standin)
            return()  # it switches the stand-in's device off, which the toolkit build does not have
        endif()
    endif()
    set(corpus_dirs "")
    set(seed_dir "${CMAKE_CURRENT_LIST_DIR}/corpus/${name}")
    if(IS_DIRECTORY "${seed_dir}")
        list(APPEND corpus_dirs "${seed_dir}")
    endif()
    if(A_CORPUS_SOURCE)
        add_executable(${name}_corpus "${A_CORPUS_SOURCE}")
        target_link_libraries(${name}_corpus PRIVATE ${A_LIBS})
        list(APPEND corpus_dirs "${CMAKE_BINARY_DIR}/fuzz/${name}")
    endif()
    if(VUREX_FUZZ)
        add_executable(${name} "${A_TARGET_SOURCE}")
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} "${A_TARGET_SOURCE}" "${PROJECT_SOURCE_DIR}/lib/utils_common/fuzz/corpus_main.cpp")
    endif()
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/lib/utils_common/fuzz")
    # scripts/fuzz finds the programs here.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz/bin")
    if(A_CORPUS_SOURCE)
        set_target_properties(${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz/bin")
    endif()
    if(VUREX_FUZZ OR NOT VUREX_BUILD_TESTS)
        return()
    endif()
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus_dirs})
    set_tests_properties(${name}.corpus PROPERTIES TIMEOUT 300 ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0)
    if(A_CORPUS_SOURCE)
        add_test(NAME ${name}.seed COMMAND ${name}_corpus "${CMAKE_BINARY_DIR}/fuzz/${name}")
        set_tests_properties(${name}.seed PROPERTIES FIXTURES_SETUP ${name}_corpus TIMEOUT 120
                                                     ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0)
        set_tests_properties(${name}.corpus PROPERTIES FIXTURES_REQUIRED ${name}_corpus)
    endif()
endfunction()

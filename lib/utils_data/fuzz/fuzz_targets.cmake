# vurex_add_fuzz_target(<name> TARGET_SOURCE <file> CORPUS_SOURCE <file> LIBS ...)
# <name>: the fuzz target (LLVMFuzzerTestOneInput); <name>_corpus: the seed corpus generator, which writes into
# ${CMAKE_BINARY_DIR}/fuzz/<name>. Without VUREX_FUZZ the target links corpus_main.cpp and ctest runs the corpus
# through it ("<name>.corpus" after "<name>.seed"); with VUREX_FUZZ it links libFuzzer for scripts/fuzz.
include_guard(GLOBAL)
option(VUREX_FUZZ "Link the fuzz targets with libFuzzer (clang only)" OFF)

function(vurex_add_fuzz_target name)
    cmake_parse_arguments(A "" "TARGET_SOURCE;CORPUS_SOURCE" "LIBS" ${ARGN})
    set(corpus_dir "${CMAKE_BINARY_DIR}/fuzz/${name}")
    add_executable(${name}_corpus "${A_CORPUS_SOURCE}")
    target_link_libraries(${name}_corpus PRIVATE ${A_LIBS})
    if(VUREX_FUZZ)
        add_executable(${name} "${A_TARGET_SOURCE}")
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} "${A_TARGET_SOURCE}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus_main.cpp")
    endif()
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    # scripts/fuzz finds both programs here.
    set_target_properties(${name} ${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz/bin")
    if(VUREX_FUZZ)
        return()
    endif()
    if(VUREX_BUILD_TESTS)
        add_test(NAME ${name}.seed COMMAND ${name}_corpus "${corpus_dir}")
        set_tests_properties(${name}.seed PROPERTIES FIXTURES_SETUP ${name}_corpus TIMEOUT 120
                                                     ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0)
        add_test(NAME ${name}.corpus COMMAND ${name} "${corpus_dir}")
        set_tests_properties(${name}.corpus PROPERTIES FIXTURES_REQUIRED ${name}_corpus TIMEOUT 300
                                                       ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0)
    endif()
endfunction()

# The measurement-file fuzz target. Without libFuzzer (VUREX_FUZZ off) it links the corpus runner and becomes a
# ctest regression entry over the seed corpus the generator writes; with VUREX_FUZZ (clang, scripts/fuzz) it is a
# libFuzzer program.
include(VurexFuzz)
vurex_add_fuzz_target(measurement_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/measurement_fuzz.cpp"
    CORPUS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/measurement_corpus.cpp"
    LIBS utils_data
)

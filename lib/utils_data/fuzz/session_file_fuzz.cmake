# The session-file fuzz target, on the scheme of cmake/VurexFuzz.cmake: a ctest regression entry over the seed corpus
# the generator writes, or with VUREX_FUZZ a libFuzzer program for scripts/fuzz.
include(VurexFuzz)
vurex_add_fuzz_target(session_file_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/session_file_fuzz.cpp"
    CORPUS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/session_file_corpus.cpp"
    LIBS utils_data
)

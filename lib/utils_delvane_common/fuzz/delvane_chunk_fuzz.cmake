# The embedded-chunk fuzz target of the Delvane records, on the scheme of cmake/VurexFuzz.cmake:
# its seeds are the record documents of synthetic calibrations, which the generator writes with the records' own
# savers, so they follow the formats.
include(VurexFuzz)
vurex_add_fuzz_target(delvane_chunk_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/delvane_chunk_fuzz.cpp"
    CORPUS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/delvane_chunk_corpus.cpp"
    LIBS utils_delvane_common vurex_camera_synth ZLIB::ZLIB
)

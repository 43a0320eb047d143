# The embedded-chunk fuzz target of the Delvane records, on the scheme of lib/utils_data/fuzz/fuzz_targets.cmake:
# its seeds are the record documents of synthetic calibrations, which the generator writes with the records' own
# savers, so they follow the formats.
include("${PROJECT_SOURCE_DIR}/lib/utils_data/fuzz/fuzz_targets.cmake")
vurex_add_fuzz_target(delvane_chunk_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/delvane_chunk_fuzz.cpp"
    CORPUS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/delvane_chunk_corpus.cpp"
    LIBS utils_delvane_common vurex_camera_synth ZLIB::ZLIB
)
if(TARGET delvane_chunk_fuzz)
    target_include_directories(delvane_chunk_fuzz PRIVATE "${PROJECT_SOURCE_DIR}/lib/utils_data/fuzz")
endif()

# Tests of the processing library. Each test is its own process: the settings store and the cache limit are read
# once per process.
vurex_add_test(utils_processing_tests
    SOURCES
        tests/session_file_registry_test.cpp
        tests/measurement_cache_test.cpp
        tests/cache_limit_test.cpp
        tests/measurement_holder_test.cpp
        tests/measurement_verifier_test.cpp
        tests/processing_arguments_test.cpp
        tests/processing_context_test.cpp
        tests/processing_pipeline_test.cpp
    LIBS utils_processing mods_ketrane
)
# Real threads on one cache and the registry; the ThreadSanitizer run takes this label.
vurex_add_test(utils_processing_concurrency_tests
    SOURCES tests/reference_concurrency_test.cpp tests/context_concurrency_test.cpp
    LIBS utils_processing
    LABELS concurrency
)
# The cube exporter: session files, measurement files, references, trimming and thumbnails. Each test is its own
# process, so a test may build the settings store from a folder of its own (the split limit is read from it).
# The thumbnail viewer evaluates plug-ins, so the program installs the CUDA memory provider as the library does.
vurex_add_test(utils_processing_cube_export_tests NO_MAIN
    SOURCES
        tests/test_main.cpp
        tests/cube_session_export_test.cpp
        tests/cube_export_references_test.cpp
        tests/cube_measurement_export_test.cpp
        tests/cube_export_overflow_test.cpp
    LIBS utils_processing utils_data_cuda
)
vurex_add_test(utils_processing_cube_export_concurrency_tests
    SOURCES tests/cube_export_concurrency_test.cpp
    LIBS utils_processing
    LABELS concurrency
)
foreach(target IN ITEMS utils_processing_tests utils_processing_concurrency_tests
                       utils_processing_cube_export_tests utils_processing_cube_export_concurrency_tests)
    if(TARGET ${target})
        target_include_directories(${target} PRIVATE
            ${CMAKE_CURRENT_SOURCE_DIR}/src
            ${PROJECT_SOURCE_DIR}/lib/utils_factory/tests)
    endif()
endforeach()
# Tests that allocate GPU-optimised memory: the same program on the emulated device and on none (cudaUse is fixed
# per process).
vurex_add_route_tests(utils_processing_route_tests NO_MAIN
    SOURCES tests/route_main.cpp tests/pan_ratio_test.cpp tests/pan_ratio_apply_test.cpp
    LIBS utils_processing utils_data_cuda
)
if(TARGET utils_processing_route_tests)
    target_include_directories(utils_processing_route_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/src
        ${PROJECT_SOURCE_DIR}/lib/utils_factory/tests)
endif()
# Contexts from session files and measurements, and the distance calibration, on the sample calibration of the
# simulated product and the processing fixtures.
vurex_add_test(utils_processing_context_tests
    SOURCES tests/context_sources_test.cpp tests/distance_calibration_test.cpp
    LIBS utils_processing mods_ketrane vurex_processing_fixtures
)
if(TARGET utils_processing_context_tests)
    target_include_directories(utils_processing_context_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/src
        ${PROJECT_SOURCE_DIR}/lib/utils_factory/tests)
endif()

# The view nodes and displays of the plug-ins: their CPU formulas here, their GPU kernels in utils_userplugin_cuda.
target_sources(utils_userplugin PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src/colormap_formulas.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/band_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/spectral_correlation.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/channel_merge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/fast_rgb_cpu.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/pixel_interleave.cpp
)
target_link_libraries(utils_userplugin PUBLIC utils_userplugin_cuda)

# On every route: the emulated device, its deferred streams, and the host. The GPU operations' test main also runs
# what a test left queued before the process ends (an evaluation that threw can leave work on deferred streams).
vurex_add_route_tests(utils_userplugin_view_tests NO_MAIN
    SOURCES
        ${PROJECT_SOURCE_DIR}/lib/utils_computation_cuda/tests/test_main.cpp
        tests/colormap_formulas_test.cpp
        tests/select_node_test.cpp
        tests/fast_mono_node_test.cpp
        tests/fast_rgb_display_test.cpp
        tests/display_values_test.cpp
        tests/correlator_node_test.cpp
        tests/sample_displays_test.cpp
    LIBS utils_userplugin utils_data_cuda
)
# The RGB display's channel jobs on real pool threads; run by the ThreadSanitizer build too.
vurex_add_test(utils_userplugin_view_concurrency_tests NO_MAIN
    SOURCES
        ${PROJECT_SOURCE_DIR}/lib/utils_computation_cuda/tests/test_main.cpp
        tests/rgb_pool_test.cpp
    LIBS utils_userplugin utils_data_cuda
    LABELS concurrency
    ENVIRONMENT HALVEX_CUDA_DEVICE_COUNT=0
)
foreach(program IN ITEMS utils_userplugin_view_tests utils_userplugin_view_concurrency_tests)
    if(TARGET ${program})
        target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
endforeach()

# The per-pixel clamps of the CPU pictures are comparisons; without trapping math the compiler may turn them into
# vector min and max (no result changes: nothing reads the floating-point exception flags).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/colormap_formulas.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/src/channel_merge.cpp
                            PROPERTIES COMPILE_OPTIONS -fno-trapping-math)

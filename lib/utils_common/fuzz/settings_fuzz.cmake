# The settings-store fuzz targets, on the scheme of cmake/VurexFuzz.cmake, from one source: settings_file_fuzz
# reads the input as one settings file, settings_directory_fuzz splits it into several. Their seeds are the
# text files under corpus/.
include(VurexFuzz)
vurex_add_fuzz_target(settings_file_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp"
    LIBS utils_common
)
target_compile_definitions(settings_file_fuzz PRIVATE VUREX_SETTINGS_FUZZ_SPLIT=0)
vurex_add_fuzz_target(settings_directory_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp"
    LIBS utils_common
)
target_compile_definitions(settings_directory_fuzz PRIVATE VUREX_SETTINGS_FUZZ_SPLIT=1)

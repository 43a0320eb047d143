# The calibration-document fuzz target, on the scheme of cmake/VurexFuzz.cmake; its seeds are the sample document
# and its delta under corpus/calibration_fuzz/.
include(VurexFuzz)
vurex_add_fuzz_target(calibration_fuzz
    TARGET_SOURCE "${CMAKE_CURRENT_LIST_DIR}/calibration_fuzz.cpp"
    LIBS utils_factory
)

/*
 * Hands out paths that the build defines as macros; the folders inside the checkout are joined
 * onto source_dir(), so they follow that one macro, and nothing here checks that a path exists.
 */
#include <halvex/test/build_paths.hpp>

namespace halvex::test {
std::filesystem::path source_dir()
{
    return VUREX_SOURCE_DIR;
}

std::filesystem::path sample_calibrations()
{
    return source_dir() / "share" / "calibrations";
}

std::filesystem::path userplugin_samples()
{
    return source_dir() / "share" / "userplugins";
}

std::filesystem::path userplugin_fixtures()
{
    // Points into the source tree, not the build folder, so an edited plug-in document is read
    // without a rebuild.
    return source_dir() / "lib" / "utils_userplugin" / "tests" / "plugins";
}

std::filesystem::path camera_line_samples()
{
    return VUREX_CAMERA_LINE_SAMPLES;
}

std::filesystem::path sdk_binary_dir()
{
    return VUREX_SDK_BINARY_DIR;
}

std::filesystem::path make_fixtures_program()
{
    return VUREX_MAKE_FIXTURES;
}

std::filesystem::path make_processing_fixtures_program()
{
    return VUREX_MAKE_PROCESSING_FIXTURES;
}

std::filesystem::path make_acquisition_fixtures_program()
{
    return VUREX_MAKE_ACQUISITION_FIXTURES;
}

std::filesystem::path file_log_child_program()
{
    return VUREX_FILE_LOG_CHILD;
}
}  // namespace halvex::test

// Views made, read and freed from four threads at once through one viewer: every application gets a view of its
// own whose buffers stay readable until that thread frees it, while the others insert and release theirs.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;

/// An image output of the band at 600 nm in gray and a data output of the same band.
const char* const document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<userplugin xmlns=\"http://www.vurex.example/user/plugin/userplugin.xsd\">\n"
                             "<configuration name=\"c\" plugin_version=\"1.0.0\" required_engine_version=\"3.2.0\">\n"
                             "<input id=\"w\" type=\"wavelength\">600</input>\n"
                             "<output_image id=\"i\"><gray min=\"0\" max=\"5000\"><variable ref=\"w\"/></gray>"
                             "</output_image>\n"
                             "<output_data id=\"d\"><variable ref=\"w\"/></output_data>\n"
                             "</configuration>\n</userplugin>\n";

/// Failures of `rounds` applications: each view must hold the two outputs with their buffers, the data output's
/// first value the cube's band at 600 nm of pixel (0, 0) (400 in 1/10000).
int apply_and_free(int viewer, int mesu, int rounds)
{
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        int view = 0;
        if (vurex_viewer_apply(viewer, mesu, &view) != VUREX_STATUS_OK || view == 0) {
            ++failed;
            continue;
        }
        int count = 0;
        failed += vurex_view_get_data_count(view, &count) == VUREX_STATUS_OK && count == 2 ? 0 : 1;
        for (int k = 0; k < count; ++k) {
            vurex_view_data_t output{};
            if (vurex_view_get_data(view, k, &output) != VUREX_STATUS_OK || output.data.raw == nullptr) {
                ++failed;
            } else if (std::string(output.id) == "d") {
                failed += output.data.format == VUREX_IMBUFFER_FORMAT_FLOAT &&
                                  static_cast<const float*>(output.data.raw)[0] == 400.0f
                              ? 0
                              : 1;
            } else {
                failed += std::string(output.id) == "i" && output.data.format == VUREX_IMBUFFER_FORMAT_UINT8 ? 0 : 1;
            }
        }
        failed += vurex_view_free(&view) == VUREX_STATUS_OK && view == 0 ? 0 : 1;
    }
    return failed;
}

TEST(ViewerApiConcurrency, ViewsMadeReadAndFreedFromFourThreads)
{
    const halvex::test::temp_directory directory;
    const fs::path& folder = directory.path();
    ASSERT_NO_FATAL_FAILURE(vurex_test::make_processing_fixtures_and_init(folder));

    int mesu = 0;
    ASSERT_EQ(vurex_measurement_load((folder / "viewer.qv3").c_str(), &mesu), VUREX_STATUS_OK);
    vurex_viewer_settings_t settings{};
    settings.userplugin = document;
    settings.blend_opacity = 1.0;
    int viewer = 0;
    ASSERT_EQ(vurex_viewer_create(&viewer, settings), VUREX_STATUS_OK) << vurex_get_last_error_msg();

    std::vector<std::future<int>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::async(std::launch::async, apply_and_free, viewer, mesu, 10));
    }
    // A deadlock fails the test instead of hanging it.
    for (auto& thread : threads) {
        ASSERT_EQ(thread.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        EXPECT_EQ(thread.get(), 0);
    }
    EXPECT_EQ(vurex_viewer_free(&viewer), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_measurement_free(&mesu), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}

}  // namespace

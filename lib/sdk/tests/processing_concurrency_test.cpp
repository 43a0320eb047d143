// Processing while contexts are created and freed on another thread: the creations hold the context registry, so
// the processing thread waits for each one, and neither side fails or deadlocks.
#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;

TEST(ProcessingConcurrency, ApplyWhileContextsAreCreatedAndFreed)
{
    const halvex::test::temp_directory directory;
    const fs::path& folder = directory.path();
    const fs::path sample = vurex_test::processing_sample();
    ASSERT_NO_FATAL_FAILURE(vurex_test::make_processing_fixtures_and_init(folder));

    int calib = 0;
    ASSERT_EQ(vurex_calib_create_from_path(sample.c_str(), &calib), VUREX_STATUS_OK);
    int context = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_calib(calib, &context), VUREX_STATUS_OK);
    // A preview: the simulated product makes no cube, so every cube mode is refused.
    ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}), VUREX_STATUS_OK);
    int scene = 0;
    ASSERT_EQ(vurex_measurement_load((folder / "named" / "scene.qv3").c_str(), &scene), VUREX_STATUS_OK);
    int session = 0;
    ASSERT_EQ(vurex_session_file_load((folder / "references.qv3s").c_str(), &session), VUREX_STATUS_OK);

    constexpr int rounds = 40;
    auto processing = std::async(std::launch::async, [&] {
        int failed = 0;
        for (int i = 0; i < 5 * rounds; ++i) {
            failed += vurex_proc_cont_apply(context, scene) == VUREX_STATUS_OK ? 0 : 1;
        }
        return failed;
    });
    auto building = std::async(std::launch::async, [&] {
        int failed = 0;
        for (int i = 0; i < rounds; ++i) {
            int made = 0;
            const int status = i % 2 == 0 ? vurex_proc_cont_create_from_session_file(session, &made)
                                          : vurex_proc_cont_create_from_calib(calib, &made);
            failed += status == VUREX_STATUS_OK && made != 0 ? 0 : 1;
            failed += vurex_proc_cont_free(&made) == VUREX_STATUS_OK ? 0 : 1;
        }
        return failed;
    });
    // A deadlock fails the test instead of hanging it.
    ASSERT_EQ(processing.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    ASSERT_EQ(building.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    EXPECT_EQ(processing.get(), 0);
    EXPECT_EQ(building.get(), 0);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}

}  // namespace

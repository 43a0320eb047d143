// Handles across shut-down, and the registries under calls from several threads.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

#include "vurex.h"

namespace {
namespace fs = std::filesystem;

// Gives each test a folder filled by the fixture program and an initialised library. The folder is
// temporary, so nothing one test writes there reaches the next.
class LifeCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(folder_ / "settings");
        // Appended piece by piece: GCC 12 misreads the bounds of concatenated temporaries.
        std::string command = halvex::test::make_fixtures_program().string();
        // The quotes keep a folder name with spaces together as one argument; the program's normal
        // output is dropped, its errors stay visible.
        command += " '" + folder_.string() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_EQ(vurex_init((folder_ / "settings").c_str(), 2), VUREX_STATUS_OK);
    }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
};

TEST_F(LifeCycle, HandlesIssuedBeforeShutDownAreRefusedAfterwards)
{
    // count starts at 0 and must still be 0 at the end, which shows that refused calls write no
    // result.
    int mesu = 0, sess = 0, count = 0;
    ASSERT_EQ(vurex_measurement_load(path("items.qv3").c_str(), &mesu), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_session_file_load(path("session.qv3s").c_str(), &sess), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);

    EXPECT_EQ(vurex_measurement_get_data_count(mesu, &count), VUREX_STATUS_ERROR);
    EXPECT_EQ(std::string(vurex_get_last_error_msg()),
              "The library has been shut down; it cannot run vurex_measurement_get_data_count");
    EXPECT_EQ(vurex_session_file_get_size(sess, 0, &count), VUREX_STATUS_ERROR);
    // After shut-down even the release of a handle is refused, as is loading a new measurement.
    EXPECT_EQ(vurex_measurement_free(&mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_measurement_load(path("items.qv3").c_str(), &mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(count, 0);
}

TEST_F(LifeCycle, ThreadsLoadReadAndFreeMeasurementsSideBySide)
{
    int shared = 0, expected_items = 0;
    ASSERT_EQ(vurex_measurement_load(path("items.qv3").c_str(), &shared), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_measurement_get_data_count(shared, &expected_items), VUREX_STATUS_OK);
    constexpr int threads = 8, rounds = 20;
    // Each worker adds only to its own element of failures and issued, so neither needs a lock.
    std::vector<int> failures(threads, 0);
    std::vector<std::vector<int>> issued(threads);
    {
        // The inner scope matters: leaving it destroys the jthreads, which joins them, so
        // everything below reads finished results.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int round = 0; round < rounds; ++round) {
                    int own = 0, copy = 0, count = 0;
                    failures[t] += vurex_measurement_load(path("plain.qv3").c_str(), &own) != VUREX_STATUS_OK;
                    // All eight threads copy the same measurement at once; the copy must have as
                    // many items as the one loaded above.
                    failures[t] += vurex_measurement_deep_copy(shared, &copy) != VUREX_STATUS_OK;
                    failures[t] += vurex_measurement_get_data_count(copy, &count) != VUREX_STATUS_OK;
                    failures[t] += count != expected_items;
                    // Noted before the release, because freeing sets the variable to 0 and the
                    // number would be lost.
                    issued[t].push_back(own);
                    issued[t].push_back(copy);
                    failures[t] += vurex_measurement_free(&own) != VUREX_STATUS_OK || own != 0;
                    failures[t] += vurex_measurement_free(&copy) != VUREX_STATUS_OK;
                }
            });
        }
    }
    std::vector<int> all;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        all.insert(all.end(), issued[t].begin(), issued[t].end());
    }
    // Sorting puts equal numbers side by side, so one pass of adjacent_find over the 8 * 20 * 2 =
    // 320 handles detects a number given out twice, even when the first holder had already been
    // freed.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle was issued twice";
    // Numbering goes on directly after the shared measurement, so the smallest handle issued by
    // the threads is the next number.
    EXPECT_EQ(all.front(), shared + 1);
    int count = 0;
    EXPECT_EQ(vurex_measurement_get_data_count(all.back(), &count), VUREX_STATUS_ERROR);  // freed handles stay dead
    EXPECT_EQ(std::string(vurex_get_last_error_msg()), "Element does not exist.");
}
}  // namespace

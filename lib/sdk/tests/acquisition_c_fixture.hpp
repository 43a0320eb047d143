#pragma once
// The fixture of the acquisition and component tests of the C interface: a fresh folder, a started library, the
// sample calibration of the simulated product, and, when a test asks for them, the session files that
// vurex_make_acquisition_fixtures records from its simulated camera. Each test is its own process.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

#include "vurex.h"

namespace acquisition_c {
namespace fs = std::filesystem;

/// Generous: the machine running the tests may be heavily loaded.
constexpr auto patience = std::chrono::seconds(60);

inline std::string last_error()
{
    return vurex_get_last_error_msg();
}

/// The last message after a successful call.
constexpr const char* ok_text = "Last function returned 'ok'.";

class AcquisitionC : public ::testing::Test {
public:  // the case tables reach the helpers
    void SetUp() override
    {
        fs::create_directories(folder_ / "settings");
        ASSERT_EQ(vurex_init((folder_ / "settings").c_str(), VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK) << last_error();
    }
    void TearDown() override
    {
        if (!shut_down_) {
            EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
        }
    }

    static fs::path sample() { return halvex::test::sample_calibrations() / "simproduct"; }

    static int calibration()
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path(sample().c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    /// Polls the context's state until it reads 2; fails the test when that takes longer than `patience`.
    static void wait_ready(int context)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        int state = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(vurex_acq_cont_get_state(context, &state), VUREX_STATUS_OK) << last_error();
            if (state == 2) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the C interface offers only polling
        }
        FAIL() << "the context did not get ready; state " << state;
    }

    /// A live context on the sample calibration, initialized.
    static int live_context()
    {
        int context = 0;
        EXPECT_EQ(vurex_acq_cont_create_from_calib(calibration(), &context), VUREX_STATUS_OK) << last_error();
        wait_ready(context);
        return context;
    }

    /// The folder of the recorded session files, recorded on the first call.
    fs::path recordings()
    {
        const fs::path recorded = folder_ / "recorded";
        if (!fs::exists(recorded / "recorded.qv3s")) {
            std::string command = halvex::test::make_acquisition_fixtures_program().string();
            for (const std::string& argument : {recorded.string(), sample().string()}) {
                command.append(" '").append(argument).append("'");
            }
            command.append(" > /dev/null");
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        return recorded;
    }

    int open_session(const std::string& name)
    {
        int handle = 0;
        EXPECT_EQ(vurex_session_file_load((recordings() / name).c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    /// A replay context of the recorded session file.
    int replay_context()
    {
        int context = 0;
        EXPECT_EQ(vurex_acq_cont_create_from_session_file(open_session("recorded.qv3s"), 2, &context), VUREX_STATUS_OK)
            << last_error();
        return context;
    }

    /// The name of the measurement `handle`.
    static std::string name_of(int measurement)
    {
        vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();
        EXPECT_EQ(vurex_measurement_get_metadata(measurement, metadata), VUREX_STATUS_OK) << last_error();
        std::string name = metadata->name;
        vurex_mesu_metadata_free(metadata);
        return name;
    }

    /// Leaves a known text in the last-error slot.
    static void mark_last_error()
    {
        ASSERT_EQ(vurex_acq_cont_get_state(1, nullptr), VUREX_STATUS_ERROR);
        ASSERT_EQ(last_error(), marker_text);
    }
    static constexpr const char* marker_text = "input 'o_state' cannot be NULL in function: vurex_acq_cont_get_state";

    /// Shuts the library down now; TearDown then leaves it.
    void shut_down()
    {
        ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
        shut_down_ = true;
    }

    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
    bool shut_down_ = false;
};

}  // namespace acquisition_c

#pragma once
// Session files recorded with the core for the replay context (the demo calibration stored, frames told apart by
// their first pixel: 100 times the recorded sequence number), and a way into the replay's statistics and shutdown.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/acquisition/session_acquisition_context.hpp>
#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/common/manual_clock.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/test/temp_directory.hpp>

#include "context_support.hpp"
#include "statistics_calculator.hpp"
#include <halvex/test/session_file_support.hpp>

namespace halvex::acquisition {
struct SessionAcquisitionContextTestAccess {
    static const statistics_calculator& statistics(const SessionAcquisitionContext& context)
    {
        return *context.statistics_;
    }
    /// What the destructor does first: wakes and ends every wait and thread of the context.
    static void shut_down(SessionAcquisitionContext& context) { context.stop_threads(); }
};
}  // namespace halvex::acquisition

namespace replay_test {

using namespace std::chrono_literals;
using halvex::acquisition::SessionAcquisitionContext;
using halvex::data::Measurement;
using halvex::data::OperatingMode::OperatingMode;
using halvex::data::SessionFile;
using halvex::data::SessionFileHeader;
using halvex::data::testing::first_pixel;

/// The recording every test starts from: sequence numbers 1, 2 and 4 (slot 3 dropped), 10 fps, mode Internal.
inline const std::vector<std::uint32_t> recorded_frames{1, 2, 4};
inline const SessionFileHeader recorded_header{halvex::data::OperatingMode::Internal, 10.0};

inline std::shared_ptr<const halvex::calibfile::CalibFile> demo_calib_file()
{
    static const auto file = std::make_shared<const halvex::calibfile::CalibFile>(
        halvex::calibfile::CalibFile{acquisition_test::demo_calibration_text(), "init.xml", std::nullopt});
    return file;
}

/// Writes a session of the frames `sequence_numbers` (each a distinct frame slot; gaps are dropped slots).
inline void write_session(const std::filesystem::path& path, const std::vector<std::uint32_t>& sequence_numbers,
                          const SessionFileHeader& header)
{
    SessionFile file(path, SessionFile::IOmode::create);
    file.write(header);
    for (const auto sequence_no : sequence_numbers) {
        file.write(halvex::data::testing::make_measurement(halvex::data::testing::frame_name(sequence_no), sequence_no,
                                                           demo_calib_file()));
    }
}

/// Damages the stored frame of `sequence_no` in place, so reading it fails.
inline void damage_frame(const std::filesystem::path& path, std::uint32_t sequence_no)
{
    auto bytes = halvex::data::testing::read_bytes(path);
    const std::string marker = "frame " + std::to_string(sequence_no);
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end()) << "no frame " << sequence_no << " in " << path;
    *at ^= 0x40;
    halvex::data::testing::write_bytes(path, bytes);
}

inline std::shared_ptr<SessionAcquisitionContext> replay_of(const std::filesystem::path& path)
{
    return std::make_shared<SessionAcquisitionContext>(std::make_shared<SessionFile>(path, SessionFile::IOmode::read));
}

/// First pixels of `count` single captures.
inline std::vector<int> captured_pixels(SessionAcquisitionContext& context, int count)
{
    std::vector<int> pixels;
    for (int i = 0; i < count; ++i) {
        pixels.push_back(first_pixel(*context.capture(false).get()));
    }
    return pixels;
}

/// The next queued measurement, failing the test when none arrives within 10 s.
inline std::shared_ptr<Measurement> next_queued(SessionAcquisitionContext& context)
{
    auto next = context.get_next_measurement(10s);
    EXPECT_TRUE(next.has_value()) << "no measurement queued within 10 s";
    return next ? *next : nullptr;
}

/// Every replay test: plain scheduling, debug logging, the modules registered, a fresh directory with the recording in
/// it.
class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        acquisition_test::use_plain_scheduling();
        halvex::set_global_loglevel(halvex::common::level::debug);
        acquisition_test::register_modules();
        recording_ = dir_.path() / "recording.qv3s";
        write_session(recording_, recorded_frames, recorded_header);
    }

    halvex::test::temp_directory dir_;
    std::filesystem::path recording_;
};

/// A replay test whose contexts pace on a manual clock: time moves only when the test moves it.
class PacedReplayTest : public ReplayTest {
protected:
    /// Moves the clock in steps of 10 ms, each once the continuous run waits on it, until a frame is queued; how
    /// far it moved.
    std::chrono::milliseconds paced_until_queued(SessionAcquisitionContext& context)
    {
        std::chrono::milliseconds moved{0};
        for (;;) {
            if (!clock_->wait_for_sleepers(1)) {
                ADD_FAILURE() << "the continuous run never waited on the clock";
                return moved;
            }
            // The run sleeps: the frame it paces for is queued, or not yet taken from the preloader.
            if (context.has_next_measurement()) {
                return moved;
            }
            clock_->advance(10ms);
            moved += 10ms;
        }
    }

    std::shared_ptr<halvex::common::ManualClock> clock_ = std::make_shared<halvex::common::ManualClock>();
    halvex::common::scoped_clock in_place_{clock_};
};

}  // namespace replay_test

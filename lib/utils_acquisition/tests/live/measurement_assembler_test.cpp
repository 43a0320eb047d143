// The assembler on its own: capture times from frame stamps against a manual clock, the clock check logged once,
// the items and numbers of the measurement, and no exposure correction while auto exposure is off.
#include "live/measurement_assembler.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/manual_clock.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "capture_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::exposure_feedback;
using halvex::acquisition::measurement_assembler;

// Answers the assembler from the plain field `now` and keeps every requested integration time in a
// list instead of passing it on, so an empty list at the end proves that no correction was asked
// for.
struct feedback_log final : exposure_feedback {
    reading exposure() const override { return now; }
    void set_integration_time(double milliseconds) override { asked.push_back(milliseconds); }
    reading now;
    std::vector<double> asked;
};

measurement_assembler::origin small_origin()
{
    return {halvex::data::AssemblyData::currentAssemblyData(),
            std::make_shared<const halvex::data::ProductData>("Cam", "SN-1"),
            std::chrono::system_clock::time_point{},
            "uid",
            std::make_shared<halvex::calibfile::CalibFile>(halvex::calibfile::CalibFile{"<configuration/>", "uid", ""}),
            nullptr};
}

struct Stamps {
    const char* name;
    std::vector<int> offsets_ms;  // one camera each, stamped this far from now; none: a frame without a record
    // Expected capture time relative to the clock: the smallest offset, but no later than now, so
    // stamps of -30 and -10 give -30 while a lone stamp of 5 gives 0.
    int capture_offset_ms;
    // Counted over both rounds together, so 1 means the first round logged the error and the
    // second stayed silent.
    std::size_t clock_errors;
};
class AssembledMeasurement : public ::testing::TestWithParam<Stamps> {};

TEST_P(AssembledMeasurement, TakesTheEarliestStampAndReportsAClockAheadOnce)
{
    halvex::test::scoped_recording_sink sink;
    const auto clock = std::make_shared<halvex::common::ManualClock>();
    feedback_log feedback;
    measurement_assembler assembler(small_origin(), clock, nullptr, feedback);
    // Read once, because the stamps and the expected capture times are compared exactly and must
    // start from the same instant.
    const auto now = clock->now();
    halvex::computation::data_map collection;
    for (std::size_t k = 0; k < GetParam().offsets_ms.size(); ++k) {
        const auto taken = now + std::chrono::milliseconds(GetParam().offsets_ms[k]);
        // Each camera gets its own name, raw_cam0, raw_cam1 and so on, so the stamps of several
        // cameras stand side by side in one collection.
        for (auto& [name, item] : test_frame("raw_cam" + std::to_string(k), 7, taken)) {
            collection[name] = {item};
        }
    }
    // Without offsets the loop above adds nothing. Taking just the item under the frame's own name
    // leaves out whatever else test_frame returns, and the capture time then has to come from the
    // clock.
    if (GetParam().offsets_ms.empty()) {
        collection["raw_cam0"] = {test_frame("raw_cam0", 7, now).at("raw_cam0")};
    }

    for (int round = 0; round < 2; ++round) {  // the second round logs nothing more
        const auto measurement = assembler.assemble(collection, 12.5, {"Run", 3, 4}, {},
                                                    halvex::data::OperatingMode::Software, 10.0, 9);
        ASSERT_TRUE(measurement);
        EXPECT_EQ(measurement->getCaptureTime(), now + std::chrono::milliseconds(GetParam().capture_offset_ms));
        EXPECT_EQ(measurement->get_integrationTime(), 12.5);
        EXPECT_EQ(measurement->getFrameID(), 9u);
        EXPECT_EQ(measurement->get_sequenceNo(), 4u);
        // The name joins the three parts of {"Run", 3, 4}, padding 3 to three digits and 4 to
        // four; the 4 is also the sequence number checked above.
        EXPECT_EQ(measurement->getName(), "Run_003_0004");
        EXPECT_EQ(first_value(*measurement, "raw_cam0"), 7);
    }
    std::size_t errors = 0;
    for (const auto& entry : sink.records()) {
        errors += entry.text == "Internal hardware clock malfunction detected." ? 1 : 0;
    }
    EXPECT_EQ(errors, GetParam().clock_errors);
    EXPECT_TRUE(feedback.asked.empty());  // auto exposure is off: no calculator is even asked
}
// In behind_and_ahead the stamp 20 ms back decides the capture time, yet the other one, 5 ms
// ahead, is still reported.
INSTANTIATE_TEST_SUITE_P(Stamps, AssembledMeasurement,
                         ::testing::Values(Stamps{"earliest_of_two", {-30, -10}, -30, 0},
                                           Stamps{"ahead_only", {5}, 0, 1},
                                           Stamps{"behind_and_ahead", {-20, 5}, -20, 1}, Stamps{"no_record", {}, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

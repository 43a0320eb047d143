// Distance references: measured from a recorded textured target, computed for a distance, accepted when already
// made, refused without frames, and tested against the parallax limits and the coverage of the cube.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace dc = halvex::delvane_common;
namespace lit = hd::literals;
using measurement_ptr = std::shared_ptr<hd::Measurement>;

// The suffix picks the tag set: an empty one reads what a distance reference holds, "_USED" reads
// what a cube was made with. With a suffix the factory tag name is passed as an empty string. The
// last four names are shared by both sets and take no suffix.
dc::offsets read_offsets(const hd::Measurement* m, const std::string& suffix = "")
{
    return {m,
            "DISTANCE_CHANNEL_OFFSETS" + suffix,
            "DISTANCE_ZOOM" + suffix,
            "DISTANCE_PAN_OFFSETS" + suffix,
            suffix.empty() ? "DISTANCE_IS_FACTORY" : "",
            "PAN_DIST_ZOOM",
            "DISTANCE_DATA",
            "OFFSETS_CUBE_INFO_LAYER",
            "OFFSETS_PAN_INFO_LAYER"};
}

// An expected value with the same shift in each channel and no pan offsets. Reading back a saved
// set has to compare equal to it, so its constants must match what save() writes and
// read_offsets() returns.
dc::offsets uniform(std::size_t channels, cv::Point2f shift, bool factory = false)
{
    return {std::vector<cv::Point2f>(channels, shift), std::nullopt, 1.0, factory, std::nullopt, 800.0};
}

// Writes under the names that read_offsets() reads without a suffix. The two lists have to change
// together, or the round trip in the first test breaks.
void save(const dc::offsets& offsets, const measurement_ptr& m)
{
    offsets.saveToMeasurement(m, "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS",
                              "DISTANCE_IS_FACTORY", "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER",
                              "OFFSETS_PAN_INFO_LAYER");
}

bool process(const halvex::mods::IProduct& module, measurement_ptr& m)
{
    return module.processCalibration(m, hd::CalibrationType::Distance, nullptr);
}

// GoogleTest builds a new fixture for each test, so offsets that one test makes the module adopt
// don't reach the next. The order of the members matters: the module is made from p. A test that
// changes p afterwards has to make its own module.
class DelvaneDistance : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);

    /// The offsets a raw cube is made with when no distance reference is given.
    dc::offsets offsets_of_a_plain_cube() const
    {
        // Cubing without a reference makes the module fall back on its own offsets and record them
        // in the "_USED" tags. This shows the module's internal state through its public calls.
        auto m = test::raw_measurement(p);
        module->cubalize_raw(m, nullptr);
        return read_offsets(m.get(), "_USED");
    }
};

TEST_F(DelvaneDistance, AReferenceThatHoldsOffsetsIsAcceptedUnchanged)
{
    // Taken before the reference is processed, so that the last expectation of this part can show
    // that a reference without the factory flag leaves the module's own offsets alone.
    const auto factory = offsets_of_a_plain_cube();
    auto m = test::raw_measurement(p);
    m->del_Data(p.channel_id);  // nothing to measure: accepted without measuring
    save(uniform(4, {0.5f, -0.5f}), m);
    // A flag already on the measurement must survive. Acceptance without measuring neither clears
    // it nor writes a new one.
    m->addDataElement(lit::poor_reference_flag_name, {std::make_shared<const hd::StringData>("kept")});
    EXPECT_TRUE(process(*module, m));
    EXPECT_EQ(read_offsets(m.get()), uniform(4, {0.5f, -0.5f}));
    EXPECT_EQ(test::text_of(*m, lit::poor_reference_flag_name), "kept");
    EXPECT_EQ(offsets_of_a_plain_cube(), factory);

    // With the factory flag they become the module's offsets.
    auto flagged = test::raw_measurement(p);
    // Only the last argument differs in kind from the first part: the factory flag is set. The
    // next plain cube then carries shifts of (1, 1), which were not the module's offsets before.
    save(uniform(4, {1.0f, 1.0f}, true), flagged);
    EXPECT_TRUE(process(*module, flagged));
    EXPECT_EQ(offsets_of_a_plain_cube(), uniform(4, {1.0f, 1.0f}));
}

TEST_F(DelvaneDistance, AMeasurementWithoutItsFrameIsRejected)
{
    auto m = test::raw_measurement(p);
    // The same deletion as in the test above, but here no offsets are stored either, so there is
    // nothing to accept and nothing to measure.
    m->del_Data(p.channel_id);
    const halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(process(*module, m));
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::warning),
              std::vector<std::string>{"Measurement does not have data, rejecting."});
}

TEST_F(DelvaneDistance, APanCameraNeedsThePanFrame)
{
    // Has to be set before both the module and the measurement are made, since each is built from
    // p. The fixture's own module was built earlier, without the pan sensor.
    p.pan_sensor = true;
    const auto pan_module = test::make_module(p);
    auto m = test::raw_measurement(p);
    m->del_Data(p.pan_channel_id);
    const halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(process(*pan_module, m));
    EXPECT_EQ(
        halvex::test::texts_at(sink, hc::level::error),
        std::vector<std::string>{"Cannot use this measurement for distance calibration, missing panchromatic image."});
    // A refusal must not leave half a reference behind: without this tag a later call can't take
    // the measurement for one that is already made.
    EXPECT_FALSE(m->has_tag("DISTANCE_CHANNEL_OFFSETS"));
}

TEST_F(DelvaneDistance, APanCameraCannotComputeOffsetsForADistance)
{
    p.pan_sensor = true;
    const auto pan_module = test::make_module(p);
    auto m = test::raw_measurement(p);
    // Caught by hand because the message id is compared as well as the type. ADD_FAILURE covers
    // the case where the call returns normally.
    try {
        pan_module->calcDistanceCalib(1500.0, m);
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_invalid_argument& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Offsets generation for pan-sensor not supported.");
    }
}

struct ShiftLimit {
    const char* name;
    cv::Point2f shift;
    // The expected flag text. An empty string means that no flag and no warning are expected.
    std::string flag;
};
// GoogleTest finds this by argument lookup and prints the row's name in failure output instead of
// the bytes of the struct.
void PrintTo(const ShiftLimit& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneDistanceLimits : public ::testing::TestWithParam<ShiftLimit> {};

// Limits of 3 x 2 pixels; the target region has a margin of 4 pixels in each channel region.
TEST_P(DelvaneDistanceLimits, FlagsOnlyOffsetsBeyondTheLimits)
{
    const ShiftLimit& row = GetParam();
    const auto p = synth::small_delvane_parameters();
    // The callback edits the XML settings that the state is made from, so the limits are already
    // in force when the offsets are verified.
    const auto state = test::make_state(p, [](pugi::xml_node node) {
        test::set_value(node, "distanceMaxOffsetX", "3");
        test::set_value(node, "distanceMaxOffsetY", "2");
    });
    auto m = test::raw_measurement(p);
    const halvex::test::scoped_recording_sink sink;
    // Returns true for each row: offsets beyond the limits are marked as poor and warned about,
    // but not refused.
    EXPECT_TRUE(state->verify_distanceCalib(uniform(4, row.shift), m, cv::Mat(p.sensor, CV_16UC1)));
    EXPECT_EQ(test::text_of(*m, lit::poor_reference_flag_name), row.flag);
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::warning).size(), row.flag.empty() ? 0u : 1u);
}

// The limits are inclusive and apply to the magnitude on each axis: (3, -2) passes, while -3.5 in
// x or 2.01 in y is flagged even though the other axis is zero.
INSTANTIATE_TEST_SUITE_P(
    Table, DelvaneDistanceLimits,
    ::testing::Values(
        ShiftLimit{"within", {1.0f, -1.0f}, ""}, ShiftLimit{"at_the_limits", {3.0f, -2.0f}, ""},
        ShiftLimit{"beyond_in_x", {-3.5f, 0.0f}, "Poor distance calibration, parallax exceeds allowed limits"},
        ShiftLimit{"beyond_in_y", {0.0f, 2.01f}, "Poor distance calibration, parallax exceeds allowed limits"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DelvaneDistanceCoverage, OffsetsThatLeaveTheCubeUncoveredAreFlagged)
{
    const auto p = synth::small_delvane_parameters();
    const auto state = test::make_state(p);  // limits of 8 pixels; the margin is 4
    auto m = test::raw_measurement(p);
    const halvex::test::scoped_recording_sink sink;
    // A shift of 6 stays below the parallax limit of 8 but goes beyond the margin of 4, so the
    // coverage check alone has to catch it. As with the parallax limits, the offsets are still
    // accepted.
    EXPECT_TRUE(state->verify_distanceCalib(uniform(4, {6.0f, 0.0f}), m, cv::Mat(p.sensor, CV_16UC1)));
    EXPECT_EQ(test::text_of(*m, lit::poor_reference_flag_name),
              "Poor distance calibration, it yields positions outside region of interest.");
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::warning),
              std::vector<std::string>{"Distance offsets outside of operation range detected."});
}

TEST_F(DelvaneDistance, ComputedForADistanceAndStored)
{
    auto m = test::raw_measurement(p);
    ASSERT_TRUE(module->calcDistanceCalib(1500.0, m));
    const auto stored = read_offsets(m.get());
    // An assertion, because the next line dereferences the optional and would be undefined without
    // a value.
    ASSERT_TRUE(stored.get_cube_offsets());
    EXPECT_EQ(stored.get_cube_offsets()->size(), 4u);
    EXPECT_EQ(stored.get_distance(), 1500.0);
    EXPECT_FALSE(stored.is_factory());
    EXPECT_TRUE(m->has_tag("OFFSETS_CUBE_INFO_LAYER"));
}

// A recorded target at a known distance: the offsets measured from it are those of the model for that distance,
// and cubes made with the reference carry them.
TEST(DelvaneDistanceMeasurement, ARecordedTargetGivesTheOffsetsItsCubesAreMadeWith)
{
    const synth::DelvaneParameters p;  // the sample: 4 x 4 channels, enough texture per channel
    const auto module = test::make_module(p);
    auto model = test::raw_measurement(p);
    // The offsets computed for this distance serve twice: they shift the channels of the synthetic
    // frame, and they are the values that the measurement has to find again.
    ASSERT_TRUE(module->calcDistanceCalib(375.0, model));
    const auto expected = read_offsets(model.get());

    auto recorded = test::raw_measurement(p);
    // The recorded measurement holds no offsets, only this frame, so processing has to measure
    // them instead of accepting stored ones.
    test::replace_frame(*recorded, p, synth::textured_target_frame(p, *expected.get_cube_offsets()));
    ASSERT_TRUE(process(*module, recorded));
    const auto measured = read_offsets(recorded.get());
    ASSERT_TRUE(measured.get_cube_offsets());
    ASSERT_EQ(measured.get_cube_offsets()->size(), expected.get_cube_offsets()->size());
    // Measuring from image texture is allowed to miss the model by up to one pixel on each axis.
    // The sizes were asserted equal first, so at() can't run past the shorter list.
    for (std::size_t i = 0; i < measured.get_cube_offsets()->size(); ++i) {
        EXPECT_NEAR(measured.get_cube_offsets()->at(i).x, expected.get_cube_offsets()->at(i).x, 1.0) << i;
        EXPECT_NEAR(measured.get_cube_offsets()->at(i).y, expected.get_cube_offsets()->at(i).y, 1.0) << i;
    }

    auto m = test::raw_measurement(p);
    module->cubalize_raw(m, recorded.get());
    ASSERT_TRUE(m->has_cube());
    // Exact equality this time: the cube has to carry the measured offsets themselves, not the
    // model's, which may differ by up to a pixel.
    EXPECT_EQ(read_offsets(m.get(), "_USED"), measured);
}
}  // namespace

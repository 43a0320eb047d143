// The routines the module's operations share: offsets, reference cubes, cube storage with its flag counts, image
// items and the reference consistency test.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;
namespace dc = halvex::delvane_common;

// Works on the module's internal state directly, so that each routine can be called on its own.
// Each test gets a new state, which matters because the state remembers that a consistency warning
// was already given. The state is made from p and must stay declared after it.
class DelvaneRoutines : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    std::unique_ptr<delvane::Delvane1::pimpl> state = test::make_state(p);

    // Stores the two values under the channel id followed by "_info". The test without camera
    // information removes the item of that same name.
    std::shared_ptr<hd::Measurement> with_camera_info(double integration_time_ms, double temperature) const
    {
        auto m = test::raw_measurement(p);
        auto info = std::make_shared<hd::CamDataInfo>();
        info->integration_time_ms = integration_time_ms;
        info->temperature = temperature;
        m->addDataElement(p.channel_id + "_info", {info});
        return m;
    }
};

// ---- reference consistency

struct Consistency {
    const char* name;
    // Integration times are in milliseconds, as the field they are copied to says.
    double time_current, time_reference, temperature_current, temperature_reference;
    // The expected pair in the order that ref_consistency returns it: time first, then
    // temperature. Each also decides whether its flag text is expected on the measurement.
    bool time_differs, temperature_differs;
};
void PrintTo(const Consistency& row, std::ostream* out)
{
    *out << row.name;
}
// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class DelvaneConsistency : public DelvaneRoutines, public ::testing::WithParamInterface<Consistency> {};

TEST_P(DelvaneConsistency, FlagsWhatDiffersBeyondTheTolerances)
{
    const auto& row = GetParam();
    auto current = with_camera_info(row.time_current, row.temperature_current);
    const auto reference = with_camera_info(row.time_reference, row.temperature_reference);
    // The current measurement is passed twice, and the flags are read back from it afterwards. The
    // word "Dark" is what the time message names, and the last two arguments are the tags under
    // which the messages are stored.
    const auto result = state->ref_consistency(current.get(), current.get(), reference.get(), "Dark",
                                               lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark);
    EXPECT_EQ(result.first, row.time_differs);
    EXPECT_EQ(result.second, row.temperature_differs);
    EXPECT_EQ(test::text_of(*current, lit::err_inttime_flag_name_dark),
              row.time_differs ? "Measurement's integration time does not match Dark's integration time" : "");
    EXPECT_EQ(test::text_of(*current, lit::err_temp_flag_name_dark),
              row.temperature_differs ? "Device temperature at time of recording of this measurement does not fit "
                                        "the temperature of the device when recording the Dark."
                                      : "");
}
// The tolerances are 1 % for the time and 5 degrees for the temperature, both still accepted at
// the limit: 10.1 against 10.0 passes and 10.2 does not, 35 against 30 passes and 35.5 does not. A
// current time of zero has to count as different instead of upsetting the ratio.
INSTANTIATE_TEST_SUITE_P(
    Tolerances, DelvaneConsistency,
    ::testing::Values(Consistency{"time_within_one_percent", 10.0, 10.1, 30, 30, false, false},
                      Consistency{"time_two_percent_off", 10.0, 10.2, 30, 30, true, false},
                      Consistency{"temperature_five_degrees_off", 10.0, 10.0, 30, 35, false, false},
                      Consistency{"temperature_beyond_five_degrees", 10.0, 10.0, 30, 35.5, false, true},
                      Consistency{"current_time_zero", 0.0, 10.0, 30, 30, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DelvaneRoutines, ConsistencyWarnsOncePerModuleButFlagsEveryTime)
{
    const halvex::test::scoped_recording_sink sink;
    const auto reference = with_camera_info(20.0, 30.0);
    // Both rounds use the same state but a new current measurement. The flag belongs to the
    // measurement and must appear in each round, while the warning belongs to the state and may
    // appear just once.
    for (int i = 0; i < 2; ++i) {
        auto current = with_camera_info(10.0, 30.0);
        state->ref_consistency(current.get(), current.get(), reference.get(), "White", lit::err_inttime_flag_name_white,
                               lit::err_temp_flag_name_white);
        EXPECT_TRUE(current->has_tag(lit::err_inttime_flag_name_white)) << i;
    }
    const auto warnings = halvex::test::texts_at(sink, hc::level::warning);
    // Counts this one text, so other warnings in the sink don't disturb the test.
    EXPECT_EQ(
        std::count(warnings.begin(), warnings.end(), "White's integration time differs from current measurement."), 1);
}

TEST_F(DelvaneRoutines, ConsistencyWithoutCameraInformationFlagsNothing)
{
    auto current = test::raw_measurement(p);
    current->del_Data(p.channel_id + "_info");
    // Values far from ordinary ones, so that a comparison against defaults instead of missing
    // information would probably set a flag.
    const auto reference = with_camera_info(99.0, 80.0);
    EXPECT_EQ(state->ref_consistency(current.get(), current.get(), reference.get(), "Dark",
                                     lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark),
              std::make_pair(false, false));
    EXPECT_FALSE(current->has_tag(lit::err_inttime_flag_name_dark));
}

// ---- image items and cube pointers

TEST_F(DelvaneRoutines, StoreAsImageKeepsOneChannelImagesAndRefusesOthers)
{
    auto m = test::raw_measurement(p);
    const cv::Mat image16(3, 5, CV_16UC1, cv::Scalar(1234));
    // The last argument chooses the persistence: false gives Permanent here, true gives Derived
    // further down.
    state->store_as_image(image16, m, "image", false);
    const auto stored = hd::mat_from_measurement(m, "image");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(test::same(*stored, image16));
    EXPECT_EQ(hd::genericdata_from_measurement(m, "image")->getDataPersistancy(), hd::Permanent);

    const cv::Mat image8(2, 4, CV_8UC1, cv::Scalar(7));
    // Stored under the name already in use. The new size, depth and persistence show that the item
    // is replaced and not added beside the old one.
    state->store_as_image(image8, m, "image", true);
    EXPECT_TRUE(test::same(*hd::mat_from_measurement(m, "image"), image8));
    EXPECT_EQ(hd::genericdata_from_measurement(m, "image")->getDataPersistancy(), hd::Derived);

    try {
        state->store_as_image(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), m, "image", false);
        FAIL() << "a three-channel image was stored";
    } catch (const hc::exception_implementation_error& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Unknown image type in store_as_image");
    }
    EXPECT_FALSE(m->has_tag("image"));  // removed before the refusal
}

TEST_F(DelvaneRoutines, RawPointerNeedsAProcessedCube)
{
    auto m = test::raw_measurement(p);
    // Two ways to have no cube: first the item is absent, then an item of that name exists but
    // holds a string. Both have to end in the same exception, not in a null or wrongly cast
    // pointer.
    EXPECT_THROW(state->get_measurement_raw_ptr(*m, lit::cube_name), hc::exception_invalid_state);
    m->addDataElement(lit::cube_name, {std::make_shared<const hd::StringData>("no cube")});
    EXPECT_THROW(state->get_measurement_raw_ptr(*m, lit::cube_name), hc::exception_invalid_state);
}

// ---- cube storage

struct FlagCount {
    const char* name;
    int over;  // info words with bit 0x0001 or 0x0002
    int poor;  // info words with a bit of 0x003c
    // Each text is the expected count, written as a decimal number. Empty means that the count
    // does not exceed the limit and assign_cube writes no flag.
    std::string over_text, poor_text;
};
void PrintTo(const FlagCount& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneAssignCube : public DelvaneRoutines, public ::testing::WithParamInterface<FlagCount> {};

TEST_P(DelvaneAssignCube, CountsFlaggedPixelsAboveTheLimit)
{
    const auto& row = GetParam();
    // One limit serves both counts, the poor reference pixels as well as the overilluminated ones.
    state->max_over_illuminated = 10;
    cv::Mat info(8, 8, CV_16UC1, cv::Scalar(0x0040));  // not covered: counts as neither
    // Fills from the top left, taking turns between the two bits, so a count that looks at one of
    // them finds about half. With 11 pixels, row 0 is full and row 1 has three.
    for (int i = 0; i < row.over; ++i)
        info.at<std::uint16_t>(i / 8, i % 8) |= static_cast<std::uint16_t>(i % 2 ? 0x0001 : 0x0002);
    // Fills from the bottom row upwards and cycles through 0x0004, 0x0008, 0x0010 and 0x0020. With
    // the counts in the table the two groups don't meet: 11 poor pixels take rows 7 and 6, and 20
    // overilluminated ones end in row 2.
    for (int i = 0; i < row.poor; ++i)
        info.at<std::uint16_t>(7 - i / 8, i % 8) |= static_cast<std::uint16_t>(0x0004 << (i % 4));

    auto m = test::raw_measurement(p);
    // Left over from an earlier cube: assign_cube has to remove this flag, whereas the
    // overillumination flag set next stays unless a new count replaces it.
    m->addDataElement(lit::err_temp_flag_name_white, {std::make_shared<const hd::StringData>("stale")});
    m->addDataElement(lit::overillumination_flag_name, {std::make_shared<const hd::StringData>("earlier")});
    auto cube = hd::GenericData<unsigned short>::create(8, 8, 3, hd::MemoryFactory::FactoryArgs{});
    state->assign_cube(m, lit::cube_name, hd::CaptureMode::Cube_DarkSubtract, 16, cube->freeze(), {8, 8, 3},
                       state->calib->get_wavelengths(), info);

    const auto* record = test::stored_cube_record(*m);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->data()->getChannels(), 3u);
    EXPECT_FALSE(m->has_tag(lit::err_temp_flag_name_white));
    EXPECT_EQ(test::text_of(*m, lit::overillumination_flag_name), row.over_text.empty() ? "earlier" : row.over_text);
    EXPECT_EQ(test::text_of(*m, lit::poor_reference_flag_name), row.poor_text);
}
// The limit of 10 is itself allowed. At 11 the flag holds the whole count, not the excess over the
// limit.
INSTANTIATE_TEST_SUITE_P(Limit, DelvaneAssignCube,
                         ::testing::Values(FlagCount{"at_the_limit", 10, 10, "", ""},
                                           FlagCount{"one_above", 11, 11, "11", "11"},
                                           FlagCount{"over_only", 20, 0, "20", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- offsets

TEST_F(DelvaneRoutines, OffsetsOfTheDistanceReferenceThenOfTheLastCubeThenCurrent)
{
    // The two sets differ from each other in their shifts and last value, so each comparison below
    // tells which source was chosen.
    const dc::offsets used({{{1, 1}, {0, 0}, {1, 0}, {0, 1}}}, std::nullopt, 1.0, false, 1.0, 800.0);
    const dc::offsets measured({{{0, -1}, {1, 1}, {0, 0}, {1, 0}}}, std::nullopt, 1.0, false, 1.0, 500.0);
    auto target = test::raw_measurement(p);
    // With no distance reference and no offsets on the target, the state's current ones are the
    // last resort.
    EXPECT_EQ(state->getOffsets(nullptr, target.get()), *state->current_offsets);

    used.saveToMeasurement(target, "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED", "DISTANCE_PAN_OFFSETS_USED",
                           "", "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    EXPECT_EQ(state->getOffsets(nullptr, target.get()), used);
    // Guards the line before it: if both sets were equal, that comparison would also pass on the
    // fallback.
    EXPECT_NE(used, *state->current_offsets);

    auto distance = test::raw_measurement(p);
    measured.saveToMeasurement(distance, "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS", "",
                               "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    // The target still carries its "_USED" set, so this shows that a distance reference takes
    // precedence over it.
    EXPECT_EQ(state->getOffsets(distance.get(), target.get()), measured);
}

// ---- reference cubes

TEST_F(DelvaneRoutines, ReferenceCubeNeedsCubeAndInfoLayer)
{
    EXPECT_FALSE(state->load_cube(nullptr).first);
    auto reference = test::raw_measurement(p);
    EXPECT_FALSE(state->load_cube(reference.get()).first);  // never processed

    auto cube = hd::GenericData<unsigned short>::create(8, 8, 3, hd::MemoryFactory::FactoryArgs{});
    // Stores the cube, but the info matrix passed here doesn't become the info layer item that
    // load_cube looks for. The caller has to store that separately, as done below.
    state->assign_cube(reference, lit::cube_name, hd::CaptureMode::Cube_Raw, 16, cube->freeze(), {8, 8, 3},
                       state->calib->get_wavelengths(), cv::Mat::zeros(8, 8, CV_16UC1));
    // Created after the earlier calls, so the list holds just the warning of this load.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(state->load_cube(reference.get()).first);
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::warning),
              std::vector<std::string>{"loaded cube_info has unknown format (Delvane1::load_cube)"});

    // With the layer stored as a 16-bit, one-channel image of the cube's size, the same reference
    // loads.
    state->store_as_image(cv::Mat::zeros(8, 8, CV_16UC1), reference, lit::cube_info_name, false);
    const auto loaded = state->load_cube(reference.get());
    ASSERT_TRUE(loaded.first);
    EXPECT_EQ(loaded.second.size(), cv::Size(8, 8));
}
}  // namespace

// Creating a Delvane1 from variants of the product node: wavelengths, refusals, models and factory offsets.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hc = halvex::common;

// Checks what comes of creating a Delvane1 from an altered XML product node. Each Variant row
// takes a synthetic parameter set, edits the node made from it, and names either the wavelengths
// to expect or the kind of exception that must refuse it. The remaining tests read back the
// factory offsets, the pan calibration, the cross-correlation settings and the records of a
// finished module. Some of them change the global log level or force a setting, and do not put it
// back.
enum class Outcome {
    built,
    xml_error,
    invalid_value,
    corrupted_calibration
};

// One row of the table: parameters, a change to their node and the result. The last two members
// have defaults, so most rows end with the wavelengths.
struct Variant {
    const char* name;
    // May be left empty, as in the lattice row, where the parameters alone make the variant.
    test::NodeChange change;
    Outcome outcome;
    std::vector<unsigned> wavelengths;  // when built; empty: the sample's 500, 550, 600
    // A function, not a value: the parameters are made when the row's test runs, not while the
    // static table is being initialised.
    std::function<synth::DelvaneParameters()> parameters = synth::small_delvane_parameters;
    const char* refusal = nullptr;  // the beginning of the refusal's message, where the row checks it
};
// GoogleTest finds this overload by argument lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const Variant& row, std::ostream* out)
{
    *out << row.name;
}

// The last wavelength is included when the steps meet it: range(450, 950, 10) has 51 entries. The
// step must not be 0, or the loop would not end.
std::vector<unsigned> range(unsigned first, unsigned last, unsigned step)
{
    std::vector<unsigned> list;
    for (unsigned w = first; w <= last; w += step)
        list.push_back(w);
    return list;
}

const std::vector<Variant> variants{
    {"grid",
     [](pugi::xml_node p) {
         // 51 channels have 50 gaps, and (950 - 450) / 50 gives the step of 10 expected below.
         test::set_value(p, "wl_min", "450");
         test::set_value(p, "wl_max", "950");
         test::set_value(p, "channels", "51");
     },
     Outcome::built, range(450, 950, 10)},
    {"wl_vec_without_wl_min",
     [](pugi::xml_node p) {
         // The semicolon and the space both separate entries. With the limits removed, the list
         // has to suffice without them.
         test::set_value(p, "wl_vec", "500;520 540");
         test::remove(p, "wl_min");
         test::remove(p, "wl_max");
     },
     Outcome::built,
     {500, 520, 540}},
    {"wl_delta_vec_without_grid",
     [](pugi::xml_node p) {
         // The deltas count from wl_min, not from one another: 400 + 0, 400 + 5 and 400 + 12.
         test::set_value(p, "wl_min", "400");
         test::set_value(p, "wl_delta_vec", "0;5;12");
         test::remove(p, "wl_max");
         test::remove(p, "channels");
     },
     Outcome::built,
     {400, 405, 412}},
    {"wl_min_0", [](pugi::xml_node p) { test::set_value(p, "wl_min", "0"); }, Outcome::invalid_value, {}},
    {"one_channel", [](pugi::xml_node p) { test::set_value(p, "channels", "1"); }, Outcome::corrupted_calibration, {}},
    {"no_channels", [](pugi::xml_node p) { test::set_value(p, "channels", "0"); }, Outcome::corrupted_calibration, {}},
    // Read unsigned, -16 was four billion channels: a 17 GB wavelength vector was filled before anything refused it.
    {"negative_channels",
     [](pugi::xml_node p) { test::set_value(p, "channels", "-16"); },
     Outcome::corrupted_calibration,
     {}},
    {"more_channels_than_whole_wavelengths",
     [](pugi::xml_node p) {
         // From 450 to 460 there are 11 whole wavelengths, so 12 channels could not all have a
         // different one.
         test::set_value(p, "wl_min", "450");
         test::set_value(p, "wl_max", "460");
         test::set_value(p, "channels", "12");
     },
     Outcome::corrupted_calibration,
     {}},
    {"more_channels_than_a_cube_record_holds",
     [](pugi::xml_node p) {
         // The range is wide enough for 65536 different whole wavelengths, so the rule of the row
         // above cannot be what refuses this one. The count is one more than 16 unsigned bits
         // hold.
         test::set_value(p, "wl_min", "1");
         test::set_value(p, "wl_max", "2000000000");
         test::set_value(p, "channels", "65536");
     },
     Outcome::corrupted_calibration,
     {}},
    // Target region and wavelengths each within their bounds, but a dispersion table of 50 million voxels (2 GB).
    {"voxels_beyond_what_a_table_may_take",
     [](pugi::xml_node p) {
         test::set_value(p, "wl_min", "450");
         test::set_value(p, "wl_max", "950");
         test::set_value(p, "channels", "200");
     },
     Outcome::corrupted_calibration,
     {},
     [] {
         auto p = synth::small_delvane_parameters();
         p.sensor = {1024, 1024};
         // 500 x 500 target points times the 200 channels set above make the 50000000 voxels the
         // message names. The sensor is larger than the target in both directions.
         p.target = {500, 500};
         return p;
     },
     "Calibration value 'homography target_roi x wavelengths (voxels)' is 50000000; it must lie from 0 to 26843545."},
    {"wl_max_below_wl_min",
     [](pugi::xml_node p) { test::set_value(p, "wl_max", "400"); },
     Outcome::corrupted_calibration,
     {}},
    {"no_MaxOverIlluminated", [](pugi::xml_node p) { test::remove(p, "MaxOverIlluminated"); }, Outcome::xml_error, {}},
    {"no_displayName", [](pugi::xml_node p) { p.remove_attribute("displayName"); }, Outcome::xml_error, {}},
    {"no_calibration_date", [](pugi::xml_node p) { p.remove_attribute("calibration_date"); }, Outcome::xml_error, {}},
    {"no_MaxMeanDark", [](pugi::xml_node p) { test::remove(p, "MaxMeanDark"); }, Outcome::xml_error, {}},
    {"no_autoExpTarget", [](pugi::xml_node p) { test::remove(p, "autoExpTarget"); }, Outcome::xml_error, {}},
    {"no_homography", [](pugi::xml_node p) { test::remove(p, "homography"); }, Outcome::corrupted_calibration, {}},
    {"empty_dispersion",
     [](pugi::xml_node p) {
         // The property itself stays in the node and only its content goes, unlike the rows that
         // remove a property altogether.
         auto element = test::property(p, "dispersion");
         element.remove_children();
     },
     Outcome::corrupted_calibration,
     {}},
    {"principal_channel_past_the_physical_channels",
     [](pugi::xml_node p) { test::set_value(p, "principalChannel", "4"); },
     Outcome::corrupted_calibration,
     {}},
    {"factory_offsets_line_of_one_number",
     [](pugi::xml_node p) { test::set_value(p, "FACTORY_DISTANCE_CUBE_OFFSETS", "1;0\n0\n0;0\n0;0\n"); },
     Outcome::corrupted_calibration,
     {}},
    {"lattice",
     {},
     Outcome::built,
     {},
     [] {
         auto p = synth::small_delvane_parameters();
         p.lattice = true;
         return p;
     }},
};

// The rows run in the suite ProductNode/DelvaneCreation, so the plain tests further down can use
// the name DelvaneCreation without mixing fixtures.
class DelvaneCreation : public ::testing::TestWithParam<Variant> {};

TEST_P(DelvaneCreation, BuildsOrRefuses)
{
    const Variant& row = GetParam();
    const auto node = test::product_node(row.parameters(), row.change);
    switch (row.outcome) {
    case Outcome::built: {
        // The state is made directly because the checks read its calib; the refusals below go
        // through generate, the module's own way in.
        delvane::Delvane1::pimpl state(node->product);
        const auto expected = row.wavelengths.empty() ? std::vector<unsigned>{500, 550, 600} : row.wavelengths;
        EXPECT_EQ(*state.calib->get_wavelengths(), expected);
        // The third entry of the cube size is the number of channels, which must agree with the
        // list of wavelengths.
        EXPECT_EQ(std::get<2>(state.calib->get_cube_size()), expected.size());
        break;
    }
    case Outcome::xml_error: EXPECT_THROW(delvane::Delvane1::generate(node->product), hc::exception_xml_error); break;
    case Outcome::invalid_value:
        EXPECT_THROW(delvane::Delvane1::generate(node->product), hc::exception_invalid_value);
        break;
    case Outcome::corrupted_calibration:
        // Many rows end in this same exception type, so only the text can show that the intended
        // limit was the one that refused.
        if (row.refusal) {
            halvex::test::expect_refusal<hc::exception_corrupted_calibration>(
                [&] { delvane::Delvane1::generate(node->product); }, row.refusal);
        } else {
            EXPECT_THROW(delvane::Delvane1::generate(node->product), hc::exception_corrupted_calibration);
        }
        break;
    }
}
// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ProductNode, DelvaneCreation, ::testing::ValuesIn(variants),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- factory offsets

struct OffsetsText {
    const char* name;
    // Whether the table is the text of the element or its value attribute; both must read the
    // same.
    bool as_element_text;
};
class DelvaneFactoryOffsets : public ::testing::TestWithParam<OffsetsText> {};

TEST_P(DelvaneFactoryOffsets, ReadAsValueOrElementText)
{
    // One line for each of four channels, x before y: the first line becomes the point (1.5, -2).
    const char* table = "1.5;-2\n0;0.25\n0;0\n1;-1\n";
    const auto state = test::make_state(synth::small_delvane_parameters(), [&](pugi::xml_node p) {
        auto element = test::property(p, "FACTORY_DISTANCE_CUBE_OFFSETS");
        // Both places are cleared first, so the table stands in exactly one of them and a leftover
        // cannot be read instead.
        element.remove_attribute("value");
        element.remove_children();
        if (GetParam().as_element_text)
            element.text() = table;
        else
            element.append_attribute("value") = table;
        test::set_value(p, "FACTORY_DISTANCE_ZOOM", "1.25");
    });
    ASSERT_TRUE(state->current_offsets);
    const auto& offsets = *state->current_offsets;
    ASSERT_TRUE(offsets.get_cube_offsets());
    // These numbers are exact in binary floating point, so the points can be compared without a
    // tolerance.
    const std::vector<cv::Point2f> expected{{1.5f, -2.0f}, {0.0f, 0.25f}, {0.0f, 0.0f}, {1.0f, -1.0f}};
    EXPECT_EQ(*offsets.get_cube_offsets(), expected);
    EXPECT_FALSE(offsets.get_pan_offset());
    EXPECT_DOUBLE_EQ(offsets.get_zoom(), 1.25);
    EXPECT_TRUE(offsets.is_factory());
    EXPECT_EQ(offsets.get_distance(), -1.0);
}
INSTANTIATE_TEST_SUITE_P(Text, DelvaneFactoryOffsets,
                         ::testing::Values(OffsetsText{"value_attribute", false}, OffsetsText{"element_text", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DelvaneFactoryOffsets, NoneGivesEmptyFactoryOffsets)
{
    // The messages counted below are of debug level, so the level is set, and the sink made,
    // before the state reads the node.
    halvex::set_global_loglevel(hc::level::debug);
    const halvex::test::scoped_recording_sink sink;
    auto p = synth::small_delvane_parameters();
    p.factory_offsets = false;
    const auto state = test::make_state(p);
    ASSERT_TRUE(state->current_offsets);
    const auto& offsets = *state->current_offsets;
    EXPECT_FALSE(offsets.get_cube_offsets());
    EXPECT_FALSE(offsets.get_pan_offset());
    EXPECT_EQ(offsets.get_zoom(), 1.0);
    // The optional holds 1.0 here and is not empty, unlike the two offsets above.
    EXPECT_EQ(offsets.get_pan_dist_zoom(), std::optional<double>(1.0));
    EXPECT_EQ(offsets.get_distance(), -1.0);
    EXPECT_TRUE(offsets.is_factory());
    // Read twice (engine and module), two tables each.
    const auto debug = halvex::test::texts_at(sink, hc::level::debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "node is null ignoring"), 4);
    // The zoom is a single value, so it is reported once per reading where the tables give two
    // messages each. Reading the node once more or once less changes both counts.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "FACTORY_DISTANCE_ZOOM is empty. using default value."), 2);
}

// ---- the rest of the node

TEST(DelvaneCreation, PanModelNeedsBothPanChunks)
{
    auto p = synth::small_delvane_parameters();
    p.pan_sensor = true;
    // A flat frame is enough, since the test asks only whether calc_pan throws.
    const cv::Mat pan(synth::pan_frame_size(p), synth::pan_frame_size(p), CV_16UC1, cv::Scalar(1000));
    const auto both = test::make_state(p);
    EXPECT_EQ(both->pan_channel_id, std::optional<std::string>("pan"));
    EXPECT_NO_THROW(both->calib->calc_pan(pan, *both->current_offsets));
    // Creation accepts the node without this chunk; the refusal comes only when calc_pan is
    // called.
    const auto one = test::make_state(p, [](pugi::xml_node node) { test::remove(node, "pan_homography"); });
    EXPECT_THROW(one->calib->calc_pan(pan, *one->current_offsets), hc::exception_invalid_state);
}

TEST(DelvaneCreation, CrossCorrelationValuesComeFromTheSettingsTheyName)
{
    // Must come before the state is made, because the values are looked up at creation.
    hc::settings_file::instance("").force_property("delvane_cross_correlation_resize", "0.5");
    const auto state = test::make_state(synth::small_delvane_parameters());
    EXPECT_EQ(state->cross_correl_zoom, 1.0);  // the key it names is missing
    EXPECT_EQ(state->cross_correl_resize, 0.5);
}

TEST(DelvaneCreation, ModuleReportsItsRecordsAndNoRadiometricDate)
{
    const auto p = synth::small_delvane_parameters();
    const auto module = test::make_module(p);
    const auto record = module->get_ProductData();
    // Compares the pointers, so the second call has to return the same record and not an equal
    // one.
    EXPECT_EQ(record, module->get_ProductData());
    EXPECT_EQ(record->display_name(), p.display_name);
    EXPECT_EQ(record->serial_number(), p.serial_number);
    EXPECT_EQ(module->getRadiometricCalib(), nullptr);
    const auto date = std::chrono::system_clock::to_time_t(module->getCalibrationDate());
    // Rules out a date left at the clock's epoch, which would give 0.
    EXPECT_GT(date, 0);
    EXPECT_NE(dynamic_cast<const delvane::Delvane1*>(module.get()), nullptr);
}
}  // namespace

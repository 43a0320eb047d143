/*
 * Checks how a VN407 module turns a raw frame into a stored cube in raw, dark-subtract,
 * reflectance and spectral-radiance mode, and which info layers, flags and error texts come with
 * it. The main fixture builds a module from a product document; a test hands it a measurement with
 * optional references and reads the outcome back from the measurement's data map through the
 * helpers. Stored cube values are compared with a direct readout of an identically made frame, so
 * no expected pixel values are spelled out. Where messages are checked, the recording sink has to
 * exist before the call that logs them.
 */
#include <halvex/mods/soravin/vn407.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "vn407_fixtures.hpp"

namespace {
using halvex::data::Measurement;
using halvex::mods::soravin::VN407;

// GoogleTest builds a new fixture object for each test, so the module and its document are not
// shared between tests.
class VN407Modes : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, not of this list: document_ has
    // to stay declared before module_, which is built from its "product" node.
    VN407Modes()
        : document_(soravin_test::vn407_document(soravin_test::vn407_properties())), module_(document_.child("product"))
    {
    }

    // Returns null when no cube was stored, which the tests use as the sign of a refused call. The
    // pointer is not owned: it points into the measurement's item and must not outlive it. An item
    // of another type makes the reference cast throw std::bad_cast, which fails the test.
    static const halvex::data::Cube* cube_of(const Measurement& measurement)
    {
        const auto found = measurement.getData().find("cube");
        if (found == measurement.getData().end()) {
            return nullptr;
        }
        return dynamic_cast<const halvex::data::ProcDataGen&>(*found->second.front()).get_const_cube();
    }
    // Copies length() values from a single pointer, so the data has to be 16-bit and lie in one
    // continuous block. The copy remains valid after the data is gone.
    static std::vector<unsigned short> values(const halvex::data::IGenericData& data)
    {
        const cv::Mat header = data.to_mat_const();
        const auto* begin = header.ptr<unsigned short>();
        return {begin, begin + data.length()};
    }
    // An empty result means that no layer was stored; a layer without marks comes back as zeros,
    // one per pixel. Comparing with {0, 0, 0, 0} therefore also proves that the layer exists.
    static std::vector<unsigned short> info_of(const Measurement& measurement)
    {
        const auto found = measurement.getData().find("cube_info_layer");
        if (found == measurement.getData().end()) {
            return {};
        }
        return values(dynamic_cast<const halvex::data::IGenericData&>(*found->second.front()));
    }
    // An absent flag and a flag with empty text both give an empty string.
    static std::string flag(const Measurement& measurement, const std::string& name)
    {
        const auto found = measurement.getData().find(name);
        if (found == measurement.getData().end()) {
            return {};
        }
        return dynamic_cast<const halvex::data::StringData&>(*found->second.front()).get_string();
    }
    // Reads a measurement of its own, so the measurement under test stays untouched. The result is
    // dereferenced unchecked: the fixture's raw frame has to be readable.
    std::vector<unsigned short> raw_cube()
    {
        auto measurement = soravin_test::raw_measurement();
        return values(*module_.performSensorReadout(measurement));
    }

    pugi::xml_document document_;
    VN407 module_;
};

TEST_F(VN407Modes, MissingRawFrameStoresNothingAndDropsFlags)
{
    halvex::test::scoped_recording_sink sink;
    auto measurement = soravin_test::empty_measurement();
    // Both flags are set beforehand, as if left from an earlier run, to show that a failed call
    // removes them as well as storing nothing.
    measurement->addDataElement("Flag_DataIsOverilluminated", {std::make_shared<const halvex::data::StringData>("12")});
    measurement->addDataElement("Flag_DataUsesPoorReference", {std::make_shared<const halvex::data::StringData>("12")});
    module_.cubalize_raw(measurement, nullptr);
    EXPECT_TRUE(measurement->getData().empty());
    // The texts are collected before the direct readout below, so whatever that call logs does not
    // enter the comparison, which demands exactly one error.
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(errors, std::vector<std::string>{"No valid cube found (16 bit cube needed) for raw."});
    EXPECT_FALSE(module_.performSensorReadout(measurement));
}

TEST_F(VN407Modes, EmptyOrMistypedRawFrameStoresNothing)
{
    halvex::test::scoped_recording_sink sink;
    auto empty = soravin_test::empty_measurement();
    // A frame of 0 x 0 is present under the right name but has no pixels; it gets a different
    // message from a missing frame.
    empty->addDataElement("spec", {soravin_test::make_frame(0, 0, [](auto, auto) { return 0; })});
    module_.cubalize_raw(empty, nullptr);
    EXPECT_EQ(empty->getData().count("cube"), 0U);
    auto mistyped = soravin_test::empty_measurement();
    mistyped->addDataElement("spec", {std::make_shared<const halvex::data::StringData>("frame")});
    module_.cubalize_raw(mistyped, nullptr);
    EXPECT_EQ(mistyped->getData().count("cube"), 0U);
    // One sink covers both calls, so the order of the two texts follows the order of the calls.
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(errors, (std::vector<std::string>{"Empty sensor frame found for raw.", "Unknown format for raw."}));
}

TEST_F(VN407Modes, RawStoresReadoutInfoLayerAndWavelengths)
{
    auto measurement = soravin_test::raw_measurement();
    module_.cubalize_raw(measurement, nullptr);
    const auto* cube = cube_of(*measurement);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(values(*cube->data()), raw_cube());
    // The first and last wavelengths fit 125 channels in steps of 1 nm: 524 - 400 + 1 = 125.
    EXPECT_EQ(cube->wavelengths_nm()->front(), 400U);
    EXPECT_EQ(cube->wavelengths_nm()->back(), 524U);
    EXPECT_EQ(info_of(*measurement), (std::vector<unsigned short>{0, 0, 0, 0}));
    EXPECT_TRUE(flag(*measurement, "Flag_DataIsOverilluminated").empty());
}

TEST_F(VN407Modes, DarkSubtractKeepsRawValuesAndMovesDarkMarks)
{
    auto measurement = soravin_test::raw_measurement();
    // The dark's marks are bit fields. Bit 0 moves to bit 3, the others used here stay: 5 = 4 + 1
    // becomes 4 + 8 = 12, 2 stays 2, and 1 becomes 8.
    const auto dark = soravin_test::reference({5, 2, 0, 1});
    module_.cubalize_ds(measurement, dark.get(), nullptr);
    const auto* cube = cube_of(*measurement);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->capture_mode(), halvex::data::CaptureMode::Cube_DarkSubtract);
    EXPECT_EQ(cube->bit_depth(), 12);
    // The stored values equal the plain readout: the mode changes the capture mode and the info
    // layer, not the numbers.
    EXPECT_EQ(values(*cube->data()), raw_cube());
    EXPECT_EQ(info_of(*measurement), (std::vector<unsigned short>{12, 2, 0, 8}));

    // The dark is required in this mode; without it no cube is stored.
    auto without_dark = soravin_test::raw_measurement();
    module_.cubalize_ds(without_dark, nullptr, nullptr);
    EXPECT_EQ(cube_of(*without_dark), nullptr);
}

// One row per choice of the white's dark; expected is the info layer of the four pixels.
struct ReflectanceCase {
    const char* name;
    bool with_white_dark;
    std::vector<unsigned short> expected;
};

class VN407Reflectance : public VN407Modes, public ::testing::WithParamInterface<ReflectanceCase> {};

TEST_P(VN407Reflectance, MovesEachReferenceMarkToItsBit)
{
    // The line looked for at the end is a debug message, so the global level is set before the
    // call that logs it.
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::test::scoped_recording_sink sink;
    auto measurement = soravin_test::raw_measurement();
    // Each reference marks a different pixel, so the layer shows which reference set which bit:
    // the dark gives 8, the white 4, the white's dark 16.
    const auto dark = soravin_test::reference({1, 0, 0, 0});
    const auto white = soravin_test::reference({0, 1, 0, 0});
    const auto white_dark = soravin_test::reference({0, 0, 1, 0});
    module_.cubalize_ref(measurement, dark.get(), white.get(), GetParam().with_white_dark ? white_dark.get() : nullptr,
                         nullptr);
    const auto* cube = cube_of(*measurement);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->capture_mode(), halvex::data::CaptureMode::Cube_Reflectance);
    EXPECT_EQ(cube->bit_depth(), 16);
    EXPECT_EQ(values(*cube->data()), raw_cube());
    EXPECT_EQ(info_of(*measurement), GetParam().expected);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    const std::string line = std::string("using white's dark: ") + (GetParam().with_white_dark ? "1" : "0");
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end());
}

// Without a separate white dark, the dark also stands in for it, so pixel 0 carries both bits: 8 +
// 16 = 24. With one, pixel 0 keeps 8 and the 16 appears at pixel 2, the one the white's dark
// marks.
INSTANTIATE_TEST_SUITE_P(Cases, VN407Reflectance,
                         ::testing::Values(ReflectanceCase{"without_white_dark", false, {24, 4, 0, 0}},
                                           ReflectanceCase{"with_white_dark", true, {8, 4, 16, 0}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(VN407Modes, LayerOfAnotherSizeIsNotMerged)
{
    halvex::test::scoped_recording_sink sink;
    auto measurement = soravin_test::raw_measurement();
    // Five marks against the four pixels of the 2 x 2 cube. The mismatch costs only the merge: the
    // cube is still stored and its own layer stays zero.
    const auto dark = soravin_test::reference({1, 1, 1, 1, 1});
    module_.cubalize_ds(measurement, dark.get(), nullptr);
    ASSERT_NE(cube_of(*measurement), nullptr);
    EXPECT_EQ(info_of(*measurement), (std::vector<unsigned short>{0, 0, 0, 0}));
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>{"dark's info layer has 5 values, the cube's info layer 4; not merged."});
}

// marked is the number of leading pixels with bit 0 set; expected is the flag's text, empty when
// the flag is absent.
struct FlagCase {
    const char* name;
    std::size_t marked;
    std::string expected;
};

class VN407PoorReference : public ::testing::TestWithParam<FlagCase> {};

// A 4 x 4 cube: the dark's over-illumination marks become reference marks, counted against 10.
TEST_P(VN407PoorReference, FlagsMoreThanTenMarkedPixels)
{
    auto properties = soravin_test::vn407_properties();
    properties["SpecResolutionX"] = "4";
    properties["SpecResolutionY"] = "4";
    properties["Asspix"] = soravin_test::default_asspix(4);
    const auto document = soravin_test::vn407_document(properties);
    const VN407 module(document.child("product"));
    // 16 entries match the 4 x 4 cube. A layer of another length would not be merged, and no mark
    // would be counted.
    std::vector<unsigned short> marks(16, 0);
    std::fill_n(marks.begin(), GetParam().marked, 1);
    const auto dark = soravin_test::reference(marks);
    auto measurement = soravin_test::raw_measurement();
    measurement->addDataElement("Flag_DataIsOverilluminated", {std::make_shared<const halvex::data::StringData>("3")});
    module.cubalize_ds(measurement, dark.get(), nullptr);
    ASSERT_EQ(measurement->getData().count("cube"), 1U);
    // The limit is exclusive: 10 marks give no flag, 11 give one whose text is the count, "11".
    const auto found = measurement->getData().find("Flag_DataUsesPoorReference");
    const std::string text = found == measurement->getData().end()
                                 ? std::string()
                                 : dynamic_cast<const halvex::data::StringData&>(*found->second.front()).get_string();
    EXPECT_EQ(text, GetParam().expected);
    // The readout never marks the measurement's own pixels.
    EXPECT_EQ(measurement->getData().count("Flag_DataIsOverilluminated"), 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, VN407PoorReference,
                         ::testing::Values(FlagCase{"ten", 10, ""}, FlagCase{"eleven", 11, "11"},
                                           FlagCase{"all", 16, "16"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Builds a reference whose only varying part is the length of its calibration spectrum. The
// spectrum's contents are constant, so a refusal can be traced to the length alone.
std::shared_ptr<Measurement> radiance_reference(std::size_t spectrum_values)
{
    auto reference = soravin_test::empty_measurement();
    reference->addDataElement("SpRad", {soravin_test::cube_item(soravin_test::layer({1}))});
    reference->addDataElement("SpRadDark", {soravin_test::cube_item(soravin_test::layer({1}))});
    reference->addDataElement(
        "SpRadCal", {std::make_shared<const halvex::data::PointSpectrumData>(
                        std::vector<std::uint32_t>(spectrum_values, 500), std::vector<float>(spectrum_values, 1.0F))});
    return reference;
}

TEST_F(VN407Modes, SpectralRadianceNeedsFullSpectrum)
{
    halvex::test::scoped_recording_sink sink;
    auto short_spectrum = soravin_test::raw_measurement();
    // 124 values are one short of the 125 channels. The temporary reference lives until the end of
    // this statement, so the raw pointer from get() is valid throughout the call.
    module_.cubalize_sprad(short_spectrum, nullptr, nullptr, radiance_reference(124).get(), nullptr);
    EXPECT_EQ(cube_of(*short_spectrum), nullptr);
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>{"Corrupted spectral radiance."});

    auto measurement = soravin_test::raw_measurement();
    const auto dark = soravin_test::reference({1, 0, 0, 0});
    module_.cubalize_sprad(measurement, dark.get(), nullptr, radiance_reference(125).get(), nullptr);
    const auto* cube = cube_of(*measurement);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->capture_mode(), halvex::data::CaptureMode::Cube_SpectralRadiance);
    EXPECT_EQ(cube->bit_depth(), 32);
    EXPECT_EQ(values(*cube->data()), raw_cube());
    // No info layer is stored in this mode, although the dark passed above carries a mark.
    EXPECT_EQ(measurement->getData().count("cube_info_layer"), 0U);
}

TEST_F(VN407Modes, SpectralRadianceRefusesGivenDarkWithoutCube)
{
    auto measurement = soravin_test::raw_measurement();
    // A dark that is given but holds no cube makes the call fail, even with a spectrum of full
    // length. The second call reuses the measurement, which still has no cube, and leaves out the
    // radiance reference.
    const auto dark = soravin_test::empty_measurement();
    module_.cubalize_sprad(measurement, dark.get(), nullptr, radiance_reference(125).get(), nullptr);
    EXPECT_EQ(cube_of(*measurement), nullptr);
    module_.cubalize_sprad(measurement, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(cube_of(*measurement), nullptr);
}

TEST_F(VN407Modes, PerformSensorReadoutChangesNothing)
{
    auto measurement = soravin_test::raw_measurement();
    // const auto copies the map, so the comparison below is with the state before the readout and
    // not with the same object.
    const auto before = measurement->getData();
    ASSERT_TRUE(module_.performSensorReadout(measurement));
    EXPECT_EQ(measurement->getData(), before);
}
}  // namespace

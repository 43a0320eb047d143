// The general export settings: clamped values and the parsed selection.
#include <string>

#include <gtest/gtest.h>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

// Checks that GeneralExportSettings pulls out-of-range numbers to the nearest limit instead of
// refusing them, and hands its other constructor arguments back unchanged. A selection text is
// treated differently: it is parsed during construction, and a bad one throws. Each row pairs the
// numbers passed in with the ones the getters should return.
struct SettingsCase {
    const char* name;
    std::uint8_t multiplier;
    double pan_scale;
    std::uint8_t expected_multiplier;
    double expected_scale;
};

class GeneralSettingsClamp : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(GeneralSettingsClamp, KeepsValuesWithinTheirLimits)
{
    // The flags alternate between true and false, so exchanging two neighbours in the constructor
    // would fail the checks below.
    const GeneralExportSettings settings("out", "all", GetParam().multiplier, GetParam().pan_scale,
                                         Interpolation::Cubic, Algorithm::HalvexPanRatio, true, false, true, false,
                                         2.5);
    EXPECT_EQ(settings.get_spectra_multiplier(), GetParam().expected_multiplier);
    EXPECT_DOUBLE_EQ(settings.get_pan_scale(), GetParam().expected_scale);
    EXPECT_EQ(settings.get_export_dir(), std::filesystem::path("out"));
    EXPECT_EQ(settings.get_pan_sharpening_interpolation_type(), Interpolation::Cubic);
    EXPECT_EQ(settings.get_pan_sharpening_algorithm(), Algorithm::HalvexPanRatio);
    // The four flags come in the order pre-sharpen, add pan, full-resolution pan, permissive.
    EXPECT_TRUE(settings.get_pre_pan_sharpen_cube());
    EXPECT_FALSE(settings.get_add_pan());
    EXPECT_TRUE(settings.get_add_fullres_pan());
    EXPECT_FALSE(settings.is_permissive());
    EXPECT_DOUBLE_EQ(settings.get_blend_opacity(), 2.5);
}

// The multiplier has a lower limit of 1, so 0 becomes 1 while 255, the largest 8-bit value, stays.
// The scale is held between 0 and 1: -0.5 becomes 0.0, 1.7 becomes 1.0 and 0.25 passes through.
INSTANTIATE_TEST_SUITE_P(Values, GeneralSettingsClamp,
                         ::testing::Values(SettingsCase{"multiplier_0", 0, 0.5, 1, 0.5},
                                           SettingsCase{"multiplier_255", 255, 0.5, 255, 0.5},
                                           SettingsCase{"scale_negative", 1, -0.5, 1, 0.0},
                                           SettingsCase{"scale_above_one", 1, 1.7, 1, 1.0},
                                           SettingsCase{"scale_quarter", 1, 0.25, 1, 0.25}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(GeneralSettingsSelection, FullAndAllParseAndCopiesShareTheSelection)
{
    for (const char* text : {"full", "all"}) {
        const GeneralExportSettings settings("out", text, 1, 0.0, Interpolation::Nearest, Algorithm::Noop, false, false,
                                             false, false, 0.0);
        EXPECT_EQ(settings.get_channel_selection()->string(), text);
        EXPECT_EQ(settings.get_channel_selection()->highest(), 10000u);
        const GeneralExportSettings copy = settings;
        // Compares pointers, not contents: the copy refers to the same parsed selection object and
        // does not parse the text again.
        EXPECT_EQ(copy.get_channel_selection(), settings.get_channel_selection());
    }
    // The exception comes from the constructor, so no settings object with an unusable selection
    // can reach an exporter.
    EXPECT_THROW(GeneralExportSettings("out", "400:0:500", 1, 0.0, Interpolation::Nearest, Algorithm::Noop, false,
                                       false, false, false, 0.0),
                 common::exception_invalid_argument);
}

}  // namespace
}  // namespace halvex::processing::testing

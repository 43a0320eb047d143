// The export settings records of the C interface as the core's settings objects.
#include "export_settings_records.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "c_text.hpp"

namespace halvex::sdk {
namespace {

using processing::GeneralExportSettings;

// A value-initialised record has every flag at 0, so no header is made even though its frame rate
// of 0.0 would count as a real rate once allow_session_file is set, as the fps_0 row below shows.
// The limits and the queue time also come through as plain zeros, with no default put in their
// place.
TEST(ExportSettingsRecords, ZeroCubeRecordIsAllOffWithoutHeader)
{
    const vurex_export_cube_settings_t record{};
    const auto settings = cube_settings(record);
    EXPECT_FALSE(settings->get_allow_fragmentation());
    EXPECT_FALSE(settings->get_allow_overwrite());
    EXPECT_FALSE(settings->get_allow_session_file());
    EXPECT_FALSE(settings->get_write_info_file());
    EXPECT_FALSE(settings->get_allow_drop());
    EXPECT_FALSE(settings->get_full_export());
    EXPECT_FALSE(settings->get_session_file_hdr().has_value());
    EXPECT_EQ(settings->get_soft_limit(), 0U);
    EXPECT_EQ(settings->get_hard_limit(), 0U);
    EXPECT_EQ(settings->get_max_queue_time().count(), 0);
}

// One row of the header test. The header has two levels of absence: an empty outer optional means
// no header at all, while a header whose second member is empty means a header that carries no
// frame rate.
struct HeaderCase {
    const char* name;
    int allow_session_file;
    double fps;
    std::optional<data::SessionFileHeader> header;
};

class CubeRecordHeader : public ::testing::TestWithParam<HeaderCase> {};

// Comparing the whole optional checks presence, operating mode and frame rate in one step, so a
// header that appears when none is expected fails as surely as a wrong rate.
TEST_P(CubeRecordHeader, FollowsSessionFlagAndFrameRate)
{
    vurex_export_cube_settings_t record{};
    record.allow_session_file = GetParam().allow_session_file;
    record.operation_mode = 0x102;  // only the low 8 bits count: Internal
    record.fps = GetParam().fps;
    EXPECT_EQ(cube_settings(record)->get_session_file_hdr(), GetParam().header);
}

// The session flag decides first: with 0 the rate of 25.0 is dropped together with the header.
// With 1, a rate of -1.0 stands for no rate, whereas 0.0 is kept as a value and must not be
// mistaken for unset.
INSTANTIATE_TEST_SUITE_P(
    Records, CubeRecordHeader,
    ::testing::Values(HeaderCase{"no_session_file", 0, 25.0, std::nullopt},
                      HeaderCase{"fps_minus_1", 1, -1.0,
                                 data::SessionFileHeader{data::OperatingMode::Internal, std::nullopt}},
                      HeaderCase{"fps_0", 1, 0.0, data::SessionFileHeader{data::OperatingMode::Internal, 0.0}},
                      HeaderCase{"fps_29_97", 1, 29.97, data::SessionFileHeader{data::OperatingMode::Internal, 29.97}}),
    [](const auto& row) { return std::string(row.param.name); });

// Negative limits must be sign-extended to 64 bits: -1 becomes 2^64 - 1, where a detour through an
// unsigned 32-bit value would give 4294967295. The queue time stays signed, so -5 is still -5.
TEST(ExportSettingsRecords, LimitsWidenWithTheirSign)
{
    vurex_export_cube_settings_t record{};
    record.soft_limit = -1;
    record.hard_limit = 40;
    record.max_queue_time = -5;
    record.allow_fragmentation = 7;  // any nonzero value is set
    const auto settings = cube_settings(record);
    EXPECT_EQ(settings->get_soft_limit(), 18446744073709551615ULL);
    EXPECT_EQ(settings->get_hard_limit(), 40U);
    EXPECT_EQ(settings->get_max_queue_time().count(), -5);
    EXPECT_TRUE(settings->get_allow_fragmentation());
}

TEST(ExportSettingsRecords, TiffRecordGivesCompressionThenLayout)
{
    // The initialiser is positional, so 1 lands in the compression and 2 in the layout; two
    // different values keep the members from being swapped unnoticed.
    const vurex_export_tiff_settings_t record{1, 2};
    const auto settings = tiff_settings(record);
    EXPECT_EQ(settings->get_compression(), processing::CompressionAlgorithm::LZW);
    EXPECT_EQ(settings->get_format(), processing::TiffFormat::MultiPage);
}

TEST(ExportSettingsRecords, GeneralRecordBecomesGeneralSettings)
{
    vurex_export_general_settings_t record{};
    std::strcpy(record.export_dir, "/tmp/export");
    std::strcpy(record.channel_selection, "500-600");
    record.spectra_multiplier = 0x100;  // low 8 bits: 0, kept as 1
    // This value does not pass through unchanged: 1.7 is expected back as exactly 1.0.
    record.pan_scale = 1.7;
    // Only the low byte selects the interpolation: 0x102 & 0xFF is 2, which is Cubic.
    record.pan_sharpening_interpolation_type = 0x102;
    record.pan_sharpening_algorithm = 3;
    record.pre_pan_sharpen_cube = 1;
    record.blend_opacity = 0.25;
    // The two pan flags get opposite values, so reading one in place of the other fails the test.
    record.add_pan = 0;
    record.add_fullres_pan = 1;
    record.permissive = 1;
    const auto settings = get_general_settings(record);
    EXPECT_EQ(settings->get_export_dir(), "/tmp/export");
    EXPECT_EQ(settings->get_channel_selection()->string(), "500-600");
    EXPECT_EQ(settings->get_spectra_multiplier(), 1);
    EXPECT_EQ(settings->get_pan_scale(), 1.0);
    EXPECT_EQ(settings->get_pan_sharpening_interpolation_type(), GeneralExportSettings::InterpolationType::Cubic);
    EXPECT_EQ(settings->get_pan_sharpening_algorithm(), GeneralExportSettings::Algorithm::Alphablend);
    EXPECT_TRUE(settings->get_pre_pan_sharpen_cube());
    EXPECT_EQ(settings->get_blend_opacity(), 0.25);
    EXPECT_FALSE(settings->get_add_pan());
    EXPECT_TRUE(settings->get_add_fullres_pan());
    EXPECT_TRUE(settings->is_permissive());
}

TEST(ExportSettingsRecords, TextWithoutTerminatorIsReadAsItsWholeField)
{
    vurex_export_general_settings_t record{};
    // The fill leaves no zero byte in the field, so the reader has to stop at the field's size of
    // 256 characters; searching for a terminator alone would run on into the memory behind it.
    std::memset(record.export_dir, 'd', sizeof record.export_dir);
    record.channel_selection[0] = 'a';  // the bytes after it are zero
    EXPECT_EQ(read_c_text(record.export_dir), std::string(256, 'd'));
    EXPECT_EQ(read_c_text(record.channel_selection), "a");
    // The conversion below takes the channel selection as well as the folder, so the one-letter
    // text gives way to the selection "all" first.
    std::strcpy(record.channel_selection, "all");
    EXPECT_EQ(get_general_settings(record)->get_export_dir(), std::string(256, 'd'));
}

}  // namespace
}  // namespace halvex::sdk

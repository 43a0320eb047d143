// A reference of another camera or calibration is refused when it is set, with the identity that differs in the last
// error, and the context then processes nothing with it; its own references are taken. On the camera-line samples
// the build makes, whose measurements name their calibration.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

#include "vurex.h"

namespace foreign_reference_c_test {
namespace {
namespace fs = std::filesystem;

struct ForeignRow {
    const char* name;
    const char* context_line;    // the sample whose calibration the context has
    const char* reference_line;  // the sample the reference comes from
    const char* reference;       // below that sample
    int type;
    int mode;             // the capture mode the reference serves
    const char* differs;  // the refusal's details; empty when the reference is taken
};
void PrintTo(const ForeignRow& row, std::ostream* out)
{
    *out << row.name;
}

class ForeignReferenceC : public ::testing::TestWithParam<ForeignRow> {
public:
    void SetUp() override
    {
        fs::create_directories(directory_.path() / "settings");
        ASSERT_EQ(vurex_init((directory_.path() / "settings").c_str(), VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK);
    }
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    static std::string last_error() { return vurex_get_last_error_msg(); }
    static int calibration(const std::string& line)
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path((halvex::test::camera_line_samples() / line).c_str(), &handle),
                  VUREX_STATUS_OK)
            << last_error();
        return handle;
    }
    static std::string id_of(const std::string& line)
    {
        char id[256] = {};
        EXPECT_EQ(vurex_calib_get_id(calibration(line), id), VUREX_STATUS_OK) << last_error();
        return id;
    }
    static int load(const std::string& line, const std::string& name)
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load((halvex::test::camera_line_samples() / line / name).c_str(), &handle),
                  VUREX_STATUS_OK)
            << last_error();
        return handle;
    }

private:
    halvex::test::temp_directory directory_;
};

TEST_P(ForeignReferenceC, IsRefusedWithTheIdentityThatDiffers)
{
    const auto& row = GetParam();
    int context = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_calib(calibration(row.context_line), &context), VUREX_STATUS_OK)
        << last_error();
    const int status = vurex_proc_cont_set_reference(context, load(row.reference_line, row.reference), row.type);
    const std::string why = last_error();
    int has = -1;
    ASSERT_EQ(vurex_proc_cont_has_reference(context, row.type, &has), VUREX_STATUS_OK);

    std::string differs = row.differs;
    for (const auto& [mark, line] : {std::pair{"{reference}", row.reference_line}, {"{context}", row.context_line}}) {
        if (const auto at = differs.find(mark); at != std::string::npos) {
            differs.replace(at, std::string(mark).size(), id_of(line));
        }
    }
    const bool taken = differs.empty();
    EXPECT_EQ(status, taken ? VUREX_STATUS_OK : VUREX_STATUS_ERROR);
    EXPECT_EQ(has, taken ? 1 : 0);
    if (!taken) {
        EXPECT_EQ(why, "Reference could not be set. " + differs);
    }

    // Without it the context makes no cube of its own scene in the mode the reference serves.
    ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{row.mode, 0}), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_proc_cont_apply(context, load(row.context_line, "scene.qv3")),
              taken ? VUREX_STATUS_OK : VUREX_STATUS_ERROR)
        << last_error();
}

constexpr int dark = VUREX_REFERENCE_DARK;
constexpr int dark_subtract = VUREX_PROCESSING_MODE_CUBE_DARK_SUBTRACT;
const char* const other_id = "Factory calibration not compatible with measurement! Measurement's calibration ID is "
                             "'{reference}'. Calibration's ID is '{context}'.";

INSTANTIATE_TEST_SUITE_P(
    Samples, ForeignReferenceC,
    ::testing::Values(
        ForeignRow{"kx407_own_dark", "kx407-synth", "kx407-synth", "references/dark.qv3", dark, dark_subtract, ""},
        ForeignRow{"kx407_delvane1_dark", "kx407-synth", "delvane1-synth", "references/dark.qv3", dark, dark_subtract,
                   other_id},
        // A frame larger than the sensor, which the module would read in part.
        ForeignRow{"kx407_vn407_frame", "kx407-synth", "vn407-synth", "scene.qv3", dark, dark_subtract, other_id},
        ForeignRow{"delvane1_own_dark", "delvane1-synth", "delvane1-synth", "references/dark.qv3", dark, dark_subtract,
                   ""},
        // A frame smaller than the sensor, which the module would enlarge as a binned one.
        ForeignRow{"delvane1_kx407_dark", "delvane1-synth", "kx407-synth", "references/dark.qv3", dark, dark_subtract,
                   other_id},
        ForeignRow{"delvane1_kx407_white", "delvane1-synth", "kx407-synth", "references/white.qv3",
                   VUREX_REFERENCE_WHITE, VUREX_PROCESSING_MODE_CUBE_REFLECTANCE, other_id},
        // Spectral-radiance references are not compared by calibration id, but by serial number.
        ForeignRow{"kx407_delvane1_spectral_radiance", "kx407-synth", "delvane1-synth",
                   "references/spectral_radiance.qv3", VUREX_REFERENCE_SPECTRAL_RADIANCE,
                   VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE,
                   "Factory calibration not compatible with measurement! Measurement's serial number is "
                   "'DLV-SYNTH-0001'. Calibration's serial number 'KX-SYNTH-0001'."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace foreign_reference_c_test

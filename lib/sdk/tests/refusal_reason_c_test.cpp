// Refusals tell why through the last error: the fixed text of the refusal first, as it always read, then the reason
// the core raised. Module creation on patched copies of the simulated product's sample calibration, references and
// processing on the files of vurex_make_processing_fixtures and the synthetic KX407 sample the build makes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

namespace refusal_reason_c_test {
namespace {
namespace fs = std::filesystem;

using patch_list = std::vector<std::pair<std::string, std::string>>;

class RefusalReasonC;

struct ReasonRow {
    const char* name;
    std::function<int(RefusalReasonC& test)> call;  // the refused call; its status must be VUREX_STATUS_ERROR
    std::string message;                            // the whole last error
};
void PrintTo(const ReasonRow& row, std::ostream* out)
{
    *out << row.name;
}

class RefusalReasonC : public ::testing::TestWithParam<ReasonRow> {
public:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(vurex_test::make_processing_fixtures_and_init(folder_)); }
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    static std::string last_error() { return vurex_get_last_error_msg(); }

    /// A copy of the sample calibration with each text replaced (each must occur).
    fs::path patched(const patch_list& patches) const
    {
        std::ifstream in(vurex_test::processing_sample() / "init.xml", std::ios::binary);
        std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const auto& [from, to] : patches) {
            const auto at = document.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) {
                document.replace(at, from.size(), to);
            }
        }
        const fs::path directory = folder_ / "patched";
        fs::create_directories(directory);
        std::ofstream(directory / "init.xml", std::ios::binary) << document;
        return directory;
    }
    static int calibration(const fs::path& directory)
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path(directory.c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    static int context_of(const fs::path& directory)
    {
        int handle = 0;
        EXPECT_EQ(vurex_proc_cont_create_from_calib(calibration(directory), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    int load(const std::string& name) const
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load((folder_ / name).c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    /// Acquisition makes the devices, processing the camera-line module.
    int acquisition_of(const patch_list& patches)
    {
        int handle = 0;
        return vurex_acq_cont_create_from_calib(calibration(patched(patches)), &handle);
    }
    int processing_of(const patch_list& patches)
    {
        int handle = 0;
        return vurex_proc_cont_create_from_calib(calibration(patched(patches)), &handle);
    }
    int apply_on_sample(const std::string& measurement, int mode)
    {
        const int context = context_of(vurex_test::processing_sample());
        EXPECT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{mode, 0}), VUREX_STATUS_OK);
        return vurex_proc_cont_apply(context, load(measurement));
    }
    /// A measurement of the simulated product set as a reference of the synthetic KX407 camera's sample.
    int set_on_kx407(int type) { return set_on_kx407(type, load("named/scene.qv3")); }
    static int set_on_kx407(int type, int measurement)
    {
        return vurex_proc_cont_set_reference(context_of(kx407_sample()), measurement, type);
    }
    /// The sample's raw scene, of the KX407 sample's own calibration.
    static int kx407_scene()
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load((kx407_sample() / "scene.qv3").c_str(), &handle), VUREX_STATUS_OK)
            << last_error();
        return handle;
    }
    static fs::path kx407_sample() { return halvex::test::camera_line_samples() / "kx407-synth"; }

private:
    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
};

TEST_P(RefusalReasonC, TheLastErrorTellsWhy)
{
    EXPECT_EQ(GetParam().call(*this), VUREX_STATUS_ERROR);
    const std::string text = last_error();
    // "{sample}" and "{kx407}" stand for the ids of the simulated product's and the KX407 sample calibrations, which
    // follow their documents.
    std::string expected = GetParam().message;
    for (const auto& [mark, directory] :
         {std::pair{std::string("{sample}"), vurex_test::processing_sample()}, {"{kx407}", kx407_sample()}}) {
        if (const auto at = expected.find(mark); at != std::string::npos) {
            char id[256];
            ASSERT_EQ(vurex_calib_get_id(calibration(directory), id), VUREX_STATUS_OK);
            expected.replace(at, mark.size(), id);
        }
    }
    EXPECT_EQ(text, expected);
}

const std::string simcam = R"(<device plugin="SimCam")";
const std::string no_module = "plug-in/mod exception: ";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalReasonC,
    ::testing::Values(
        // The stand-in of the Baumer SDK has no runtime unless a test installs one, as on a host without the SDK.
        ReasonRow{
            "missing_vendor_sdk",
            [](RefusalReasonC& t) {
                return t.acquisition_of(
                    {{simcam, R"(<device plugin="Baumer2")"},
                     {R"(<property id="mode" value="simulated"/>)",
                      R"(<property id="model" value="VCXG-13M"/><property id="deviceTimeFreq" value="1000000000"/>)"},
                     {R"(<node gain="1.0" integrationTimeFact="1.0">)",
                      R"(<node gain="1.0" flipX="false" flipY="false"><property id="sensor_type" value="S"/>)"}});
            },
            no_module + "Baumer GAPI SDK unusable: Baumer GAPI runtime not available"},
        ReasonRow{"malformed_device_node",
                  [](RefusalReasonC& t) {
                      return t.acquisition_of({{R"(id="res_x" value="512")", R"(id="res_x" value="0")"}});
                  },
                  no_module + "SimCam image size must be positive."},
        ReasonRow{"unknown_driver",
                  [](RefusalReasonC& t) {
                      return t.acquisition_of({{simcam, R"(<device plugin="NoSuchCam")"}});
                  },
                  no_module + "plug-in NoSuchCam not found (shared lib missing or currpted?)"},
        ReasonRow{
            "refused_calibration_value",
            [](RefusalReasonC& t) {
                return t.processing_of({{R"(calibration_date="2026-01-15")", R"(calibration_date="15.01.2026")"}});
            },
            no_module + "The simulated product's calibration_date '15.01.2026' is not a date (YYYY-MM-DD)."},
        // The camera's own scene holds no radiance standard.
        ReasonRow{"reference_of_the_wrong_kind",
                  [](RefusalReasonC&) {
                      return RefusalReasonC::set_on_kx407(VUREX_REFERENCE_SPECTRAL_RADIANCE,
                                                          RefusalReasonC::kx407_scene());
                  },
                  "Reference could not be set. This measurement cannot be used for spectral radiance reference in "
                  "calibration."},
        ReasonRow{"reference_of_another_camera", [](RefusalReasonC& t) { return t.set_on_kx407(VUREX_REFERENCE_DARK); },
                  "Reference could not be set. Factory calibration not compatible with measurement! Measurement's "
                  "calibration ID is '{sample}'. Calibration's ID is '{kx407}'."},
        ReasonRow{"reference_the_calibration_does_not_take",
                  [](RefusalReasonC& t) {
                      // The synthetic KX407 camera takes no distance reference.
                      return t.set_on_kx407(VUREX_REFERENCE_DISTANCE);
                  },
                  "Reference could not be set. The product 'KX407 Synthetic' takes no distance reference: its "
                  "calibration's mode Internal does not list PROCESSING_SET_DISTANCECALIB."},
        ReasonRow{
            "mode_the_product_lacks",
            [](RefusalReasonC& t) { return t.apply_on_sample("named/scene.qv3", VUREX_PROCESSING_MODE_CUBE_RAW); },
            "Could not process measurement. The product 'simproduct' offers no Cube_Raw cube: neither the "
            "measurement nor its calibration's mode Software lists PROCESSING_CUBE_RAW."},
        ReasonRow{"measurement_of_another_calibration",
                  [](RefusalReasonC& t) { return t.apply_on_sample("stranger.qv3", VUREX_PROCESSING_MODE_PREVIEW); },
                  "Could not process measurement. Factory calibration not compatible with measurement! Measurement's "
                  "calibration ID is 'init_7ab9b9b01826c917589fdbc643bef454.xml'. Calibration's ID is '{sample}'."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace refusal_reason_c_test

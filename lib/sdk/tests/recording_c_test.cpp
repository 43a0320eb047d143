// Recordings made through the C interface from a live context on the plain sample calibration: what the cube
// exporter writes must hold the calibration, so that the recording can be replayed and processed with nothing else.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition_c_fixture.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;
using acquisition_c::AcquisitionC;
using acquisition_c::last_error;

constexpr int capture_wait_ms = 60000;  // generous: the machine running the tests may be heavily loaded

class Recording : public AcquisitionC {
protected:
    /// One software capture of a live context on the sample calibration.
    static int captured()
    {
        int measurement = 0;
        EXPECT_EQ(vurex_acq_cont_capture(live_context(), &measurement, capture_wait_ms), VUREX_STATUS_OK)
            << last_error();
        return measurement;
    }

    /// Exports `measurement` through a cube exporter into `folder`: a session file, or a measurement file.
    void export_cube(int measurement, const fs::path& folder, bool session_file)
    {
        vurex_export_general_settings_t general{};
        std::snprintf(general.export_dir, sizeof general.export_dir, "%s", folder.c_str());
        std::snprintf(general.channel_selection, sizeof general.channel_selection, "%s", "all");
        vurex_export_cube_settings_t cube{};
        cube.allow_session_file = session_file ? 1 : 0;
        cube.soft_limit = 4;
        cube.hard_limit = -1;
        cube.max_queue_time = 1000;
        cube.fps = -1.0;
        int exporter = 0;
        ASSERT_EQ(vurex_exporter_create_cube(&exporter, general, cube), VUREX_STATUS_OK) << last_error();
        EXPECT_EQ(vurex_exporter_apply(exporter, measurement), VUREX_STATUS_OK) << last_error();
        EXPECT_EQ(vurex_exporter_free(&exporter), VUREX_STATUS_OK);  // flushes and closes the session file
    }

    /// The one file with `extension` in `folder`.
    static fs::path only_file(const fs::path& folder, const std::string& extension)
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == extension) {
                found.push_back(entry.path());
            }
        }
        EXPECT_EQ(found.size(), 1u) << folder;
        return found.empty() ? fs::path() : found.front();
    }

    /// A processing context made by `create` accepts `measurement`: a preview, since the simulated product makes no
    /// cube.
    template <class Create>
    static void processes(Create&& create, int measurement, const char* what)
    {
        int processing = 0;
        ASSERT_EQ(create(&processing), VUREX_STATUS_OK) << what << ": " << last_error();
        ASSERT_EQ(vurex_proc_cont_set_args(processing, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}),
                  VUREX_STATUS_OK);
        EXPECT_EQ(vurex_proc_cont_apply(processing, measurement), VUREX_STATUS_OK) << what << ": " << last_error();
        EXPECT_EQ(vurex_proc_cont_free(&processing), VUREX_STATUS_OK);
    }
};

TEST_F(Recording, SessionFileFromThePlainSampleReplaysAndReprocesses)
{
    export_cube(captured(), folder_ / "recorded", true);
    int session = 0;
    ASSERT_EQ(vurex_session_file_load(only_file(folder_ / "recorded", ".qv3s").c_str(), &session), VUREX_STATUS_OK)
        << last_error();

    int calibration = 0;
    EXPECT_EQ(vurex_calib_create_from_session_file(session, &calibration), VUREX_STATUS_OK) << last_error();
    char id[256] = {};
    EXPECT_EQ(vurex_calib_get_id(calibration, id), VUREX_STATUS_OK);
    int sample = 0;
    ASSERT_EQ(vurex_calib_create_from_path(AcquisitionC::sample().c_str(), &sample), VUREX_STATUS_OK);
    char sample_id[256] = {};
    EXPECT_EQ(vurex_calib_get_id(sample, sample_id), VUREX_STATUS_OK);
    EXPECT_STREQ(id, sample_id);  // the very calibration it was recorded with

    for (int replay : {0, 1}) {
        int context = 0;
        EXPECT_EQ(vurex_acq_cont_create_from_session_file(session, replay, &context), VUREX_STATUS_OK)
            << "replay " << replay << ": " << last_error();
        EXPECT_EQ(vurex_acq_cont_free(&context), VUREX_STATUS_OK);
    }

    int stored = 0;
    ASSERT_EQ(vurex_session_file_get_mesu(session, 0, VUREX_SESSION_READ_STORED_FRAMES, &stored), VUREX_STATUS_OK)
        << last_error();
    processes([&](int* out) { return vurex_proc_cont_create_from_session_file(session, out); }, stored,
              "from the session file");
    processes([&](int* out) { return vurex_proc_cont_create_from_mesu(stored, out); }, stored, "from its measurement");
}

TEST_F(Recording, MeasurementFileFromThePlainSampleKeepsItsCalibrationBesideIt)
{
    export_cube(captured(), folder_ / "exported", false);
    const fs::path file = only_file(folder_ / "exported", ".qv3");
    ASSERT_TRUE(fs::is_directory(folder_ / "exported" / "Calibration"));
    EXPECT_FALSE(fs::is_empty(folder_ / "exported" / "Calibration"));

    int measurement = 0;
    ASSERT_EQ(vurex_measurement_load(file.c_str(), &measurement), VUREX_STATUS_OK) << last_error();
    processes([&](int* out) { return vurex_proc_cont_create_from_mesu(measurement, out); }, measurement,
              "from the measurement file");
}

}  // namespace

// The exporter family of the C interface on the fixture measurements: handles, the export statuses, queues.
#include <vurex.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

namespace fs = std::filesystem;

// Builds the settings records that the tests hand to the create calls, on top of the base
// fixture's paths, loading and last error. Both helpers start from a zeroed record, so a member
// they do not set is 0.
class ExporterApi : public CApiTest {
protected:
    // The folder is resolved through path() before it is stored. snprintf bounds each text by its
    // field and always terminates it, so a text that is too long would be cut short rather than
    // overrun the record.
    vurex_export_general_settings_t general(const std::string& folder, bool permissive = false,
                                            const char* selection = "all") const
    {
        vurex_export_general_settings_t record{};
        std::snprintf(record.export_dir, sizeof record.export_dir, "%s", path(folder).c_str());
        std::snprintf(record.channel_selection, sizeof record.channel_selection, "%s", selection);
        record.permissive = permissive ? 1 : 0;
        return record;
    }

    // Session-file output with an info file beside it; only the overwrite flag differs between
    // callers. The frame rate of -1.0 asks for no particular rate, and the hard limit is passed as
    // -1.
    static vurex_export_cube_settings_t session_settings(bool overwrite)
    {
        vurex_export_cube_settings_t record{};
        record.allow_session_file = 1;
        record.allow_overwrite = overwrite ? 1 : 0;
        record.write_info_file = 1;
        record.soft_limit = 4;
        record.hard_limit = -1;
        record.max_queue_time = 1000;
        record.fps = -1.0;
        return record;
    }
};

// The three exporter kinds share one counter, so they get 1, 2 and 3, and the handle made after
// freeing 2 is 4. The exact numbers hold only if no exporter was made before them, and the
// measurement is loaded after those checks.
TEST_F(ExporterApi, HandlesComeFromOneSequenceAndAreNeverReused)
{
    int tiff = 0;
    int envi = 0;
    int cube = 0;
    ASSERT_EQ(vurex_exporter_create_tiff(&tiff, general("tiff"), vurex_export_tiff_settings_t{1, 2}), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_exporter_create_envi(&envi, general("envi")), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_exporter_create_cube(&cube, general("cube"), session_settings(false)), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    EXPECT_EQ(tiff, 1);
    EXPECT_EQ(envi, 2);
    EXPECT_EQ(cube, 3);

    // Freeing sets the variable it is given to 0, so a copy is freed and envi keeps the stale
    // value 2 for the checks further down.
    int freed = envi;
    ASSERT_EQ(vurex_exporter_free(&freed), VUREX_STATUS_OK);
    EXPECT_EQ(freed, 0);
    int next = 0;
    ASSERT_EQ(vurex_exporter_create_envi(&next, general("envi")), VUREX_STATUS_OK);
    EXPECT_EQ(next, 4);

    // Freeing 0 or an already freed handle succeeds, sets the variable to 0 and leaves the last
    // error at 'ok', so a repeated free is harmless to the caller.
    int zero = 0;
    EXPECT_EQ(vurex_exporter_free(&zero), VUREX_STATUS_OK);
    EXPECT_EQ(zero, 0);
    int again = envi;
    EXPECT_EQ(vurex_exporter_free(&again), VUREX_STATUS_OK);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");

    const int mesu = load("plain.qv3");
    // Each apply has one bad argument: first the freed exporter with a valid measurement, then a
    // live exporter with a measurement handle that was never given out. Both give the same
    // message, which has to be read before the next call replaces it.
    EXPECT_EQ(vurex_exporter_apply(envi, mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    EXPECT_EQ(vurex_exporter_apply(next, mesu + 100), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

TEST_F(ExporterApi, SynchronousExportersHaveNoQueue)
{
    int tiff = 0;
    int envi = 0;
    ASSERT_EQ(vurex_exporter_create_tiff(&tiff, general("tiff"), vurex_export_tiff_settings_t{}), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_exporter_create_envi(&envi, general("envi")), VUREX_STATUS_OK);
    for (int handle : {tiff, envi}) {
        // A start value that no count can have shows that the call really writes its result
        // instead of leaving the variable alone.
        int count = -7;
        EXPECT_EQ(vurex_exporter_get_queue_used(handle, &count), VUREX_STATUS_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(vurex_exporter_flush(handle), VUREX_STATUS_OK);
    }
    // An unprocessed measurement fails with the exporter's reason.
    EXPECT_EQ(vurex_exporter_apply(envi, load("plain.qv3")), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Measurement is not processed.");
}

TEST_F(ExporterApi, CubeExporterWritesASessionFileClosedOnFree)
{
    int cube = 0;
    ASSERT_EQ(vurex_exporter_create_cube(&cube, general("out"), session_settings(false)), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_exporter_apply(cube, load("plain.qv3")), VUREX_STATUS_OK) << last_error();
    int count = -1;
    EXPECT_EQ(vurex_exporter_get_queue_used(cube, &count), VUREX_STATUS_OK);
    // The exact count depends on how far the writing has got, since the frame may be queued or
    // already stored at this point; only a negative count would be wrong.
    EXPECT_GE(count, 0);
    EXPECT_EQ(vurex_exporter_flush(cube), VUREX_STATUS_OK);
    // The exporter has to be freed before the session file is opened, because the free is what
    // closes the file.
    ASSERT_EQ(vurex_exporter_free(&cube), VUREX_STATUS_OK);

    // The record names only the folder "out"; the file name is not among its settings.
    int session = open_session("out/session A_004.qv3s");
    int frames = 0;
    EXPECT_EQ(vurex_session_file_get_size(session, VUREX_SESSION_READ_STORED_FRAMES, &frames), VUREX_STATUS_OK);
    EXPECT_EQ(frames, 1);
    double fps = 0.0;
    // The header comes from the frame, not from the record's frame rate.
    EXPECT_EQ(vurex_session_file_get_fps(session, &fps), VUREX_STATUS_OK);
    EXPECT_EQ(fps, 20.0);
    EXPECT_TRUE(fs::exists(path("out/session A_004.info")));
    EXPECT_EQ(vurex_session_file_free(&session), VUREX_STATUS_OK);
}

// One measurement goes to the same folder three times. The first export creates the file; the
// other two may not overwrite it, and the permissive flag alone decides whether that is a skip,
// reported as not stored, or an error.
TEST_F(ExporterApi, SkippedFirstFileIsNotStored)
{
    int first = 0;
    ASSERT_EQ(vurex_exporter_create_cube(&first, general("out"), session_settings(true)), VUREX_STATUS_OK);
    const int mesu = load("plain.qv3");
    ASSERT_EQ(vurex_exporter_apply(first, mesu), VUREX_STATUS_OK) << last_error();
    // Freeing closes the first session file, so the later exporters meet a finished file on disk.
    ASSERT_EQ(vurex_exporter_free(&first), VUREX_STATUS_OK);

    int skipping = 0;
    ASSERT_EQ(vurex_exporter_create_cube(&skipping, general("out", true), session_settings(false)), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_exporter_apply(skipping, mesu), VUREX_STATUS_NOT_STORED);
    EXPECT_EQ(last_error(), "Failed to export file");
    int refusing = 0;
    ASSERT_EQ(vurex_exporter_create_cube(&refusing, general("out"), session_settings(false)), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_exporter_apply(refusing, mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "File already exists.");
}

// The fixture's cube has bands at 400 to 895 nm beside a pan image: the range 1000 to 1010 nm holds none of them.
TEST_F(ExporterApi, FileExportsOfAnEmptySelectionStoreNothingAndSaySo)
{
    int envi = 0;
    int tiff = 0;
    ASSERT_EQ(vurex_exporter_create_envi(&envi, general("envi", false, "1000-1010")), VUREX_STATUS_OK);
    ASSERT_EQ(
        vurex_exporter_create_tiff(&tiff, general("tiff", false, "1000-1010"), vurex_export_tiff_settings_t{0, 2}),
        VUREX_STATUS_OK);
    const int mesu = load("items.qv3");
    for (const auto& [handle, folder] : {std::pair{envi, "envi"}, std::pair{tiff, "tiff"}}) {
        // An empty selection has a status of its own: the exporters are not permissive, yet the
        // result is not stored rather than an error.
        EXPECT_EQ(vurex_exporter_apply(handle, mesu), VUREX_STATUS_NOT_STORED);
        EXPECT_EQ(last_error(),
                  "Nothing was exported: the channel selection '1000-1010' picks no channel of the measurement.");
        // An exporter may or may not create its folder beforehand, so a missing folder and an
        // empty one both count as nothing written.
        EXPECT_TRUE(!fs::exists(path(folder)) || fs::is_empty(path(folder)));
    }
}

}  // namespace
}  // namespace vurex_test

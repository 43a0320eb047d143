/*
 * Records software captures into one session file and plays the file back, with nothing but the installed package.
 *
 *   vurex_recording_example <output folder>
 *
 * Uses the installed default settings and sample calibration (VUREX_DATA_DIR, from find_package(Vurex)): a live
 * context on the sample's simulated camera takes three captures; the cube exporter records them into one session
 * file, since each capture is given the same video number; a replay context on that file, which stores the
 * calibration, then hands the frames out again.
 */
#include <vurex.h>

#include "../expect.h"
#include "../wait_ready.h"

#include <stdio.h>

enum {
    shots = 3,
    path_size = 1024
};

/* Three captures of the sample calibration's camera, recorded into one session file below `folder`; its path into
 * `session_path` (path_size chars). */
static void record(const char* folder, char* session_path)
{
    int calib = 0;
    int context = 0;
    int exporter = 0;
    int shot;
    vurex_export_general_settings_t general = {0};
    vurex_export_cube_settings_t cube = {0};
    vurex_session_info_t* info = vurex_session_info_allocate();

    snprintf(general.export_dir, sizeof general.export_dir, "%s", folder);
    snprintf(general.channel_selection, sizeof general.channel_selection, "all");
    cube.allow_session_file = 1;
    cube.soft_limit = 8;
    cube.hard_limit = -1;
    cube.max_queue_time = 1000;
    if (!expect(vurex_calib_create_from_path(VUREX_DATA_DIR "/calibrations/simproduct", &calib), VUREX_STATUS_OK,
                "vurex_calib_create_from_path") ||
        !expect(vurex_acq_cont_create_from_calib(calib, &context), VUREX_STATUS_OK,
                "vurex_acq_cont_create_from_calib") ||
        !wait_ready(context) ||
        !expect(vurex_exporter_create_cube(&exporter, general, cube), VUREX_STATUS_OK, "vurex_exporter_create_cube") ||
        !expect(vurex_acq_cont_get_session_info(context, info), VUREX_STATUS_OK, "vurex_acq_cont_get_session_info")) {
        vurex_session_info_free(info);
        return;
    }
    for (shot = 0; shot < shots; ++shot) {
        int mesu = 0;
        /* A capture takes the next video number; the same number before each keeps the captures in one file. */
        expect(vurex_acq_cont_set_session_info(context, info), VUREX_STATUS_OK, "vurex_acq_cont_set_session_info");
        if (expect(vurex_acq_cont_capture(context, &mesu, 0), VUREX_STATUS_OK, "vurex_acq_cont_capture")) {
            expect(vurex_exporter_apply(exporter, mesu), VUREX_STATUS_OK, "vurex_exporter_apply");
            expect(vurex_measurement_free(&mesu), VUREX_STATUS_OK, "vurex_measurement_free");
        }
    }
    if (snprintf(session_path, path_size, "%s/%s_%03d.qv3s", folder, info->name, info->session_no + 1) >= path_size) {
        fprintf(stderr, "the output folder's path is too long\n");
        ++failures;
        session_path[0] = '\0';
    } else {
        printf("Recorded %d captures into %s\n", shots, session_path);
    }
    vurex_session_info_free(info);
    expect(vurex_exporter_free(&exporter), VUREX_STATUS_OK, "vurex_exporter_free"); /* closes the file */
    expect(vurex_acq_cont_free(&context), VUREX_STATUS_OK, "vurex_acq_cont_free");
    expect(vurex_calib_free(&calib), VUREX_STATUS_OK, "vurex_calib_free");
}

/* Replays the session file: all its frames, each captured once more. */
static void replay(const char* session_path)
{
    int session = 0;
    int context = 0;
    int frames = 0;
    int shot;
    if (!expect(vurex_session_file_load(session_path, &session), VUREX_STATUS_OK, "vurex_session_file_load") ||
        !expect(vurex_session_file_get_size(session, VUREX_SESSION_READ_STORED_FRAMES, &frames), VUREX_STATUS_OK,
                "vurex_session_file_get_size") ||
        !expect(vurex_acq_cont_create_from_session_file(session, 1, &context), VUREX_STATUS_OK,
                "vurex_acq_cont_create_from_session_file")) {
        return;
    }
    if (frames != shots) {
        fprintf(stderr, "the session file holds %d frames, not %d\n", frames, shots);
        ++failures;
    }
    for (shot = 0; shot < frames; ++shot) {
        int mesu = 0;
        if (expect(vurex_acq_cont_capture(context, &mesu, 0), VUREX_STATUS_OK, "vurex_acq_cont_capture")) {
            expect(vurex_measurement_free(&mesu), VUREX_STATUS_OK, "vurex_measurement_free");
        }
    }
    printf("Replayed %d frames of %s\n", frames, session_path);
    expect(vurex_acq_cont_free(&context), VUREX_STATUS_OK, "vurex_acq_cont_free");
    expect(vurex_session_file_free(&session), VUREX_STATUS_OK, "vurex_session_file_free");
}

int main(int argc, char** argv)
{
    char session_path[path_size] = "";
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init(VUREX_DATA_DIR "/settings", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    record(argv[1], session_path);
    if (session_path[0] != '\0') {
        replay(session_path);
    }
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Recording example finished." : "Recording example FAILED.");
    return failures == 0 ? 0 : 1;
}

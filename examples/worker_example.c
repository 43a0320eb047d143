/*
 * Runs the frames of a recorded session file through a worker of the C interface, which stores each one with a cube
 * exporter on its background threads and hands the results back in order.
 *
 *   vurex_worker_example <recorded session file> <output folder>
 *
 * The session file was recorded from the simulated camera of the sample calibration (vurex_make_acquisition_fixtures).
 * Prints the progress of the session file, each result in order with its status, and the worker's state.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <string.h>

static void print_state(int worker, const char* when)
{
    vurex_worker_state_t* state = vurex_worker_state_allocate();
    if (state != NULL && expect(vurex_worker_get_state(worker, state), VUREX_STATUS_OK, "vurex_worker_get_state")) {
        printf("  state %s: %llu session files (%llu frames) queued, %llu items in the pools, %llu results waiting, "
               "processing %d\n",
               when, (unsigned long long)state->queued_session_files, (unsigned long long)state->queued_frames,
               (unsigned long long)state->threads_busy, (unsigned long long)state->results_waiting,
               state->is_processing);
    }
    vurex_worker_state_free(state);
}

/* One line per result: its place in the order, its status and the measurement's name and frame id. */
static void print_result(int index, int status, int* mesu)
{
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();
    if (metadata != NULL &&
        expect(vurex_measurement_get_metadata(*mesu, metadata), VUREX_STATUS_OK, "vurex_measurement_get_metadata")) {
        printf("  result %d: status %d, %s (frame id %lld)\n", index, status, metadata->name,
               (long long)metadata->frame_id);
    }
    vurex_mesu_metadata_free(metadata);
    expect(vurex_measurement_free(mesu), VUREX_STATUS_OK, "vurex_measurement_free");
}

int main(int argc, char** argv)
{
    vurex_worker_settings_t settings;
    vurex_export_general_settings_t general;
    vurex_export_cube_settings_t cube;
    int session = 0;
    int frames = 0;
    int worker = 0;
    int exporter = 0;
    int flag = 0;
    double progress = 0.0;
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: %s <recorded session file> <output folder>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init("", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    if (!expect(vurex_session_file_load(argv[1], &session), VUREX_STATUS_OK, "vurex_session_file_load") ||
        !expect(vurex_session_file_get_size(session, VUREX_SESSION_READ_STORED_FRAMES, &frames), VUREX_STATUS_OK,
                "vurex_session_file_get_size")) {
        vurex_shutdown();
        return 1;
    }
    printf("%s holds %d stored frames\n", argv[1], frames);

    /* Four entries wait in the input list, two items run in each pool, four results wait for the caller. */
    memset(&settings, 0, sizeof settings);
    settings.input_queue_limit = 4;
    settings.mandatory_queue_limit = 2;
    settings.supplementary_queue_limit = 2;
    settings.output_queue_limit = 4;
    memset(&general, 0, sizeof general);
    snprintf(general.export_dir, sizeof general.export_dir, "%s", argv[2]);
    snprintf(general.channel_selection, sizeof general.channel_selection, "%s", "all");
    general.spectra_multiplier = 1;
    memset(&cube, 0, sizeof cube);
    cube.allow_session_file = 1;
    cube.allow_overwrite = 1; /* a second run replaces the first run's file */
    cube.soft_limit = 16;
    cube.hard_limit = 32;
    cube.max_queue_time = 1000;
    if (!expect(vurex_worker_create(&worker, settings), VUREX_STATUS_OK, "vurex_worker_create") ||
        !expect(vurex_exporter_create_cube(&exporter, general, cube), VUREX_STATUS_OK, "vurex_exporter_create_cube") ||
        !expect(vurex_worker_set_exporter(worker, exporter), VUREX_STATUS_OK, "vurex_worker_set_exporter")) {
        vurex_worker_free(&worker);
        vurex_shutdown();
        return 1;
    }
    if (expect(vurex_worker_is_processing_mandatory(worker, &flag), VUREX_STATUS_OK,
               "vurex_worker_is_processing_mandatory")) {
        printf("Worker %d with a cube exporter; processing is %s work\n", worker, flag ? "mandatory" : "supplementary");
    }

    expect(vurex_worker_ingest_session_file(worker, session, "all"), VUREX_STATUS_OK,
           "vurex_worker_ingest_session_file");
    if (expect(vurex_worker_query_session_progress(worker, &progress), VUREX_STATUS_OK,
               "vurex_worker_query_session_progress")) {
        printf("  progress before the start: %.2f\n", progress);
    }
    print_state(worker, "before the start");
    expect(vurex_worker_start(worker), VUREX_STATUS_OK, "vurex_worker_start");

    for (i = 0; i < frames; ++i) {
        int mesu = 0;
        int view = 0;
        const int status = vurex_worker_get_next_result(worker, &mesu, &view, 60000);
        if (!expect(status, VUREX_STATUS_OK, "vurex_worker_get_next_result")) {
            break;
        }
        print_result(i, status, &mesu);
    }
    print_state(worker, "at the end");
    expect(vurex_worker_free(&worker), VUREX_STATUS_OK, "vurex_worker_free");
    expect(vurex_exporter_free(&exporter), VUREX_STATUS_OK, "vurex_exporter_free");
    printf("Session file written below %s\n", argv[2]);
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    return failures == 0 ? 0 : 1;
}

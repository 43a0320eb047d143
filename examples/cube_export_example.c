/*
 * Records the frames of a session file again through the cube exporter of the C interface: into a new session file
 * with its info file, and into measurement files with their "Calibration" folder.
 *
 *   vurex_cube_export_example <settings folder> <session file> <output folder>
 *
 * The session file is one that stores its calibration (tools/fixtures writes it). Prints the paths written and the
 * info file.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <string.h>

#define MAX_FRAMES 64

/* General settings writing below `folder`, all channels, no pan-sharpening. */
static vurex_export_general_settings_t general_settings(const char* folder)
{
    vurex_export_general_settings_t settings;
    memset(&settings, 0, sizeof settings);
    snprintf(settings.export_dir, sizeof settings.export_dir, "%s", folder);
    snprintf(settings.channel_selection, sizeof settings.channel_selection, "%s", "all");
    settings.spectra_multiplier = 1;
    return settings;
}

/* Exports every frame through a new cube exporter, waits for it and releases it. */
static void export_all(const int* frames, int count, const char* folder, vurex_export_cube_settings_t settings)
{
    int exporter = 0;
    int queued = 0;
    int i;
    if (!expect(vurex_exporter_create_cube(&exporter, general_settings(folder), settings), VUREX_STATUS_OK,
                "vurex_exporter_create_cube")) {
        return;
    }
    for (i = 0; i < count; ++i) {
        expect(vurex_exporter_apply(exporter, frames[i]), VUREX_STATUS_OK, "vurex_exporter_apply");
    }
    if (expect(vurex_exporter_get_queue_used(exporter, &queued), VUREX_STATUS_OK, "vurex_exporter_get_queue_used")) {
        printf("  %d frames exported, %d still queued before the flush\n", count, queued);
    }
    expect(vurex_exporter_flush(exporter), VUREX_STATUS_OK, "vurex_exporter_flush");
    expect(vurex_exporter_free(&exporter), VUREX_STATUS_OK, "vurex_exporter_free");
}

static void print_file(const char* path)
{
    char line[512];
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        ++failures;
        return;
    }
    printf("  %s:\n", path);
    while (fgets(line, sizeof line, file) != NULL) {
        printf("    %s", line);
    }
    fclose(file);
}

static int file_exists(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file != NULL) {
        fclose(file);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    int frames[MAX_FRAMES];
    char names[MAX_FRAMES][256];
    char path[4096];
    char folder[1024];
    char calib_id[256] = "";
    int count = 0;
    int size = 0;
    int source = 0;
    int copy = 0;
    int stored = 0;
    int i;
    vurex_mesu_metadata_t* metadata = NULL;
    vurex_export_cube_settings_t settings;

    if (argc != 4) {
        fprintf(stderr, "usage: %s <settings folder> <session file> <output folder>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init(argv[1], VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    metadata = vurex_mesu_metadata_allocate();
    if (metadata == NULL ||
        !expect(vurex_session_file_load(argv[2], &source), VUREX_STATUS_OK, "vurex_session_file_load") ||
        !expect(vurex_session_file_get_size(source, VUREX_SESSION_READ_STORED_FRAMES, &size), VUREX_STATUS_OK,
                "vurex_session_file_get_size")) {
        vurex_shutdown();
        return 1;
    }
    for (i = 0; i < size && count < MAX_FRAMES; ++i) {
        if (expect(vurex_session_file_get_mesu(source, i, VUREX_SESSION_READ_STORED_FRAMES, &frames[count]),
                   VUREX_STATUS_OK, "vurex_session_file_get_mesu") &&
            expect(vurex_measurement_get_metadata(frames[count], metadata), VUREX_STATUS_OK,
                   "vurex_measurement_get_metadata")) {
            snprintf(names[count], sizeof names[count], "%s", metadata->name);
            ++count;
        }
    }
    printf("Read %d frames of %s\n", count, argv[2]);
    if (count == 0) {
        vurex_shutdown();
        return 1;
    }

    /* Session files: one per run, an info file beside it, the queue may hold 8 frames before the exporter waits. */
    memset(&settings, 0, sizeof settings);
    settings.allow_session_file = 1;
    settings.write_info_file = 1;
    settings.allow_overwrite = 1;
    settings.soft_limit = 8;
    settings.hard_limit = 16;
    settings.max_queue_time = 1000;
    settings.fps = -1.0;
    snprintf(folder, sizeof folder, "%s/session", argv[3]);
    printf("Session file export into %s:\n", folder);
    export_all(frames, count, folder, settings);
    vurex_measurement_get_metadata(frames[0], metadata);
    snprintf(path, sizeof path, "%s/%s_%03d.qv3s", folder, metadata->session_info_name,
             metadata->session_info_session_no);
    if (expect(vurex_session_file_load(path, &copy), VUREX_STATUS_OK, "vurex_session_file_load (export)") &&
        expect(vurex_session_file_get_size(copy, VUREX_SESSION_READ_STORED_FRAMES, &stored), VUREX_STATUS_OK,
               "vurex_session_file_get_size (export)")) {
        printf("  %s: %d frames\n", path, stored);
        if (stored != count) {
            ++failures;
        }
    }
    expect(vurex_session_file_free(&copy), VUREX_STATUS_OK, "vurex_session_file_free");
    snprintf(path, sizeof path, "%s/%s_%03d.info", folder, metadata->session_info_name,
             metadata->session_info_session_no);
    print_file(path);

    /* Measurement files: each frame under the session file's name and its own, calibration and references beside. */
    settings.allow_session_file = 0;
    snprintf(folder, sizeof folder, "%s/files", argv[3]);
    printf("Measurement file export into %s:\n", folder);
    export_all(frames, count, folder, settings);
    for (i = 0; i < count; ++i) {
        int mesu = 0;
        snprintf(path, sizeof path, "%s/session_%s.qv3", folder, names[i]);
        if (expect(vurex_measurement_load(path, &mesu), VUREX_STATUS_OK, "vurex_measurement_load (export)")) {
            printf("  %s\n", path);
            vurex_measurement_free(&mesu);
        }
    }
    if (expect(vurex_measurement_get_calib_id(frames[0], calib_id), VUREX_STATUS_OK,
               "vurex_measurement_get_calib_id")) {
        snprintf(path, sizeof path, "%s/Calibration/%s", folder, calib_id);
        printf("  %s: %s\n", path, file_exists(path) ? "written" : "MISSING");
        if (!file_exists(path)) {
            ++failures;
        }
        /* The delta of the calibration, under the factory file's name ending in "c". */
        path[strlen(path) - 1] = 'c';
        printf("  %s: %s\n", path, file_exists(path) ? "written" : "none");
    }
    snprintf(path, sizeof path, "%s/Calibration/dark.qv3", folder);
    printf("  %s: %s\n", path, file_exists(path) ? "written" : "MISSING");

    for (i = 0; i < count; ++i) {
        vurex_measurement_free(&frames[i]);
    }
    vurex_session_file_free(&source);
    vurex_mesu_metadata_free(metadata);
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Cube export example finished." : "Cube export example FAILED.");
    return failures == 0 ? 0 : 1;
}

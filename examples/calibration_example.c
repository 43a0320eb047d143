/*
 * Opens calibrations through the C interface only and prints what describes them.
 *
 *   vurex_calibration_example <settings folder> <calibrations folder> <session file>
 *
 * The settings name the key that opens encrypted calibrations; the calibrations folder holds the directories
 * "plain", "encrypted" and "delta" (vurex_testcalib makes them); the session file stores the "delta" calibration
 * (vurex_make_fixtures writes it). For each calibration the example prints its id, its description and the
 * capability bitmap of every operation mode, and it checks that the directory and the session file give one id.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <string.h>

static const char* const mode_names[] = {"", "Software", "Internal", "External", "Changing"};

/* Prints id, description and capabilities of the calibration handle; copies the id into id_out (256 chars). */
static void describe(int calib, char* id_out)
{
    vurex_calibration_info_t* info = vurex_calibration_info_allocate();
    int mode;
    if (info == NULL) {
        ++failures;
        return;
    }
    if (expect(vurex_calib_get_id(calib, id_out), VUREX_STATUS_OK, "vurex_calib_get_id")) {
        printf("  id            %s\n", id_out);
    }
    if (expect(vurex_calib_get_info(calib, info), VUREX_STATUS_OK, "vurex_calib_get_info")) {
        printf("  product       %s, serial number %s\n", info->model_name, info->serial_no);
        printf("  calibrated at %lld ms since 1970, annotation %s\n", (long long)info->calibration_date,
               info->annotation_name);
        printf("  loaded from   %s\n", info->file_path);
    }
    vurex_calibration_info_free(info);
    for (mode = VUREX_OPERATION_MODE_SOFTWARE; mode <= VUREX_OPERATION_MODE_CHANGING; ++mode) {
        int bitmap = 0;
        /* A mode the calibration does not list is refused: the camera cannot run in it. */
        if (vurex_calib_get_capabilities(calib, mode, &bitmap) == VUREX_STATUS_OK) {
            printf("  mode %-8s capabilities 0x%07x\n", mode_names[mode], (unsigned)bitmap);
        } else {
            printf("  mode %-8s not offered\n", mode_names[mode]);
        }
    }
}

/* Opens the calibration directory <folder>/<kind>, describes it and keeps its handle in *calib. */
static void open_directory(const char* folder, const char* kind, int* calib, char* id_out)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, kind);
    printf("Calibration directory %s:\n", path);
    if (expect(vurex_calib_create_from_path(path, calib), VUREX_STATUS_OK, "vurex_calib_create_from_path")) {
        describe(*calib, id_out);
    }
}

int main(int argc, char** argv)
{
    static const char* const kinds[] = {"plain", "encrypted", "delta"};
    char ids[3][256];
    char session_id[256] = "";
    int calibs[3] = {0, 0, 0};
    int sess = 0;
    int from_session = 0;
    int missing = 0;
    int i;

    if (argc != 4) {
        fprintf(stderr, "usage: %s <settings folder> <calibrations folder> <session file>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init(argv[1], VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    for (i = 0; i < 3; ++i) {
        ids[i][0] = '\0';
        open_directory(argv[2], kinds[i], &calibs[i], ids[i]);
    }

    printf("Calibration stored in the session file %s:\n", argv[3]);
    if (expect(vurex_session_file_load(argv[3], &sess), VUREX_STATUS_OK, "vurex_session_file_load") &&
        expect(vurex_calib_create_from_session_file(sess, &from_session), VUREX_STATUS_OK,
               "vurex_calib_create_from_session_file")) {
        describe(from_session, session_id);
        /* The session keeps the encrypted files of the "delta" directory: one content, one id. */
        printf("  same id as the directory \"delta\": %s\n", strcmp(session_id, ids[2]) == 0 ? "yes" : "NO");
        if (strcmp(session_id, ids[2]) != 0) {
            ++failures;
        }
    }
    printf("The plain and the encrypted directory hold one document: ids differ only in the extension (%s).\n",
           strncmp(ids[0], ids[1], 37) == 0 ? "yes" : "NO");

    /* A directory that does not exist: an error status, the handle stays 0. */
    missing = 5;
    expect(vurex_calib_create_from_path("/nonexistent/calibration", &missing), VUREX_STATUS_ERROR,
           "vurex_calib_create_from_path (missing)");
    printf("A missing directory gives: %s (handle %d)\n", vurex_get_last_error_msg(), missing);

    for (i = 0; i < 3; ++i) {
        expect(vurex_calib_free(&calibs[i]), VUREX_STATUS_OK, "vurex_calib_free");
    }
    expect(vurex_calib_free(&from_session), VUREX_STATUS_OK, "vurex_calib_free");
    expect(vurex_session_file_free(&sess), VUREX_STATUS_OK, "vurex_session_file_free");
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Calibration example finished." : "Calibration example FAILED.");
    return failures == 0 ? 0 : 1;
}

/*
 * Processes measurements through the C interface only.
 *
 *   vurex_processing_example <calibration directory> <fixture folder> <output folder>
 *
 * The calibration directory holds the sample calibration of the simulated product ("init.xml"); the fixture folder
 * holds the files vurex_make_processing_fixtures writes for it: "references.qv3s" (two frames, a dark and a white
 * reference) and "named/scene.qv3" (a frame beside the calibration file it names). The example builds a processing
 * context on the calibration, sets the dark and white references, processes a copy of the scene in each capture
 * mode, saves each one into the output folder and lists its items; then builds a second context from the session
 * file, which brings its own references, and one distance calibration from a distance.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <string.h>

static const char* const reference_names[] = {"dark", "white", "white's dark", "spectral radiance", "distance"};
static const char* const mode_names[] = {"raw", "dark-subtracted", "reflectance", "spectral radiance"};

/* Prints which of the five references the context holds. */
static void print_references(int context)
{
    int type;
    printf("  references set:");
    for (type = VUREX_REFERENCE_DARK; type <= VUREX_REFERENCE_DISTANCE; ++type) {
        int has = 0;
        if (expect(vurex_proc_cont_has_reference(context, type, &has), VUREX_STATUS_OK,
                   "vurex_proc_cont_has_reference") &&
            has) {
            printf(" %s", reference_names[type]);
        }
    }
    printf("\n");
}

/* Lists the items of a processed measurement; a cube would be the image item "cube". */
static void print_items(int mesu)
{
    int count = 0;
    int i;
    int cube = 0;
    if (!expect(vurex_measurement_get_data_count(mesu, &count), VUREX_STATUS_OK, "vurex_measurement_get_data_count")) {
        return;
    }
    printf("    items:");
    for (i = 0; i < count; ++i) {
        char key[256];
        int type = 0;
        if (expect(vurex_measurement_get_data_info(mesu, key, &type, i), VUREX_STATUS_OK,
                   "vurex_measurement_get_data_info")) {
            printf(" %s", key);
            cube |= strcmp(key, "cube") == 0;
        }
    }
    printf("\n");
    if (!cube) {
        printf("    no cube: the simulated product by itself computes none; a camera module would store it here\n");
    }
}

/* A copy of the scene processed in `mode`, saved as "<output>/<mode name>.qv3". */
static void process_in_mode(int context, int scene, int mode, const char* output)
{
    vurex_proc_args_t args = {0, 0};
    vurex_save_args_t* save = vurex_save_args_allocate();
    int copy = 0;
    args.processing_mode = mode;
    printf("  mode %d (%s): ", mode, mode_names[mode]);
    if (save == NULL ||
        !expect(vurex_measurement_deep_copy(scene, &copy), VUREX_STATUS_OK, "vurex_measurement_deep_copy")) {
        vurex_save_args_free(save);
        return;
    }
    expect(vurex_proc_cont_set_args(context, args), VUREX_STATUS_OK, "vurex_proc_cont_set_args");
    if (vurex_proc_cont_apply(context, copy) != VUREX_STATUS_OK) {
        /* Spectral radiance needs a spectral-radiance reference, which this example does not set. */
        printf("refused: %s\n", vurex_get_last_error_msg());
    } else {
        printf("processed\n");
        save->allow_overwrite = 1;
        expect(vurex_measurement_set_name(copy, mode_names[mode]), VUREX_STATUS_OK, "vurex_measurement_set_name");
        if (expect(vurex_measurement_save(copy, output, *save), VUREX_STATUS_OK, "vurex_measurement_save")) {
            /* Read back: the file keeps what processing added ("settings_proc", and a camera module's cube). */
            char path[4096];
            int saved = 0;
            snprintf(path, sizeof path, "%s/%s.qv3", output, mode_names[mode]);
            printf("    saved as %s\n", path);
            if (expect(vurex_measurement_load(path, &saved), VUREX_STATUS_OK, "vurex_measurement_load")) {
                print_items(saved);
            }
            expect(vurex_measurement_free(&saved), VUREX_STATUS_OK, "vurex_measurement_free");
        }
    }
    vurex_save_args_free(save);
    expect(vurex_measurement_free(&copy), VUREX_STATUS_OK, "vurex_measurement_free");
}

/* The first context: on the calibration directory, with references from the session file. */
static void calibration_part(const char* directory, const char* fixtures, const char* output)
{
    char path[4096];
    char id[256];
    int calib = 0;
    int context = 0;
    int session = 0;
    int dark = 0;
    int white = 0;
    int scene = 0;
    int mode;

    printf("Processing context on the calibration %s:\n", directory);
    if (!expect(vurex_calib_create_from_path(directory, &calib), VUREX_STATUS_OK, "vurex_calib_create_from_path") ||
        !expect(vurex_proc_cont_create_from_calib(calib, &context), VUREX_STATUS_OK,
                "vurex_proc_cont_create_from_calib")) {
        return;
    }
    if (expect(vurex_proc_cont_get_calib_id(context, id), VUREX_STATUS_OK, "vurex_proc_cont_get_calib_id")) {
        printf("  calibration id %s\n", id);
    }
    snprintf(path, sizeof path, "%s/references.qv3s", fixtures);
    if (expect(vurex_session_file_load(path, &session), VUREX_STATUS_OK, "vurex_session_file_load") &&
        expect(vurex_session_file_get_reference_mesu(session, 0, VUREX_REFERENCE_DARK, &dark), VUREX_STATUS_OK,
               "vurex_session_file_get_reference_mesu") &&
        expect(vurex_session_file_get_reference_mesu(session, 0, VUREX_REFERENCE_WHITE, &white), VUREX_STATUS_OK,
               "vurex_session_file_get_reference_mesu")) {
        expect(vurex_proc_cont_set_reference(context, dark, VUREX_REFERENCE_DARK), VUREX_STATUS_OK,
               "vurex_proc_cont_set_reference");
        expect(vurex_proc_cont_set_reference(context, white, VUREX_REFERENCE_WHITE), VUREX_STATUS_OK,
               "vurex_proc_cont_set_reference");
    }
    print_references(context);

    snprintf(path, sizeof path, "%s/named/scene.qv3", fixtures);
    if (expect(vurex_measurement_load(path, &scene), VUREX_STATUS_OK, "vurex_measurement_load")) {
        for (mode = VUREX_PROCESSING_MODE_CUBE_RAW; mode <= VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE; ++mode) {
            process_in_mode(context, scene, mode, output);
        }
    }
    expect(vurex_measurement_free(&scene), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_measurement_free(&dark), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_measurement_free(&white), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_session_file_free(&session), VUREX_STATUS_OK, "vurex_session_file_free");
    expect(vurex_proc_cont_free(&context), VUREX_STATUS_OK, "vurex_proc_cont_free");
    expect(vurex_calib_free(&calib), VUREX_STATUS_OK, "vurex_calib_free");
}

/* The second context: from the session file, with the references it stores; and a distance calibration. */
static void session_part(const char* fixtures)
{
    char path[4096];
    int session = 0;
    int context = 0;
    int distance = 0;
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();

    snprintf(path, sizeof path, "%s/references.qv3s", fixtures);
    printf("Processing context from the session file %s:\n", path);
    if (metadata != NULL &&
        expect(vurex_session_file_load(path, &session), VUREX_STATUS_OK, "vurex_session_file_load") &&
        expect(vurex_proc_cont_create_from_session_file(session, &context), VUREX_STATUS_OK,
               "vurex_proc_cont_create_from_session_file")) {
        print_references(context);
        if (expect(vurex_proc_cont_calc_distance(context, 1500.0), VUREX_STATUS_OK, "vurex_proc_cont_calc_distance") &&
            expect(vurex_proc_cont_get_reference(context, &distance, VUREX_REFERENCE_DISTANCE), VUREX_STATUS_OK,
                   "vurex_proc_cont_get_reference") &&
            expect(vurex_measurement_get_metadata(distance, metadata), VUREX_STATUS_OK,
                   "vurex_measurement_get_metadata")) {
            printf("  distance calibration from 1500 mm: \"%s\"\n", metadata->comment);
        }
        print_references(context);
    }
    vurex_mesu_metadata_free(metadata);
    expect(vurex_measurement_free(&distance), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_proc_cont_free(&context), VUREX_STATUS_OK, "vurex_proc_cont_free");
    expect(vurex_session_file_free(&session), VUREX_STATUS_OK, "vurex_session_file_free");
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <calibration directory> <fixture folder> <output folder>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init("", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    calibration_part(argv[1], argv[2], argv[3]);
    session_part(argv[2]);
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Processing example finished." : "Processing example FAILED.");
    return failures == 0 ? 0 : 1;
}

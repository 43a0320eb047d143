/*
 * Processes the installed sample of each camera line into every capture mode its calibration offers, with nothing
 * but the installed package.
 *
 *   vurex_samples_example
 *
 * Each sample below VUREX_DATA_DIR/calibrations (delvane1-synth, kx407-synth, vn407-synth) holds its calibration, a
 * raw measurement "scene.qv3" and, in "references", the references the calibration accepts. A mode the calibration
 * offers (its capability bit in mode Software) must give a cube; a mode it does not offer must be refused. The
 * simulated product's sample offers none, since that product makes no cube.
 */
#include <vurex.h>

#include "../expect.h"

#include <stdio.h>

enum {
    path_size = 1024
};

static const char* const mode_names[] = {"raw", "dark-subtracted", "reflectance", "spectral radiance"};
static const int mode_capabilities[] = {
    VUREX_CAPABILITY_PROCESSING_CUBE_RAW, VUREX_CAPABILITY_PROCESSING_CUBE_DARKSUBTRACT,
    VUREX_CAPABILITY_PROCESSING_CUBE_REF, VUREX_CAPABILITY_PROCESSING_CUBE_SPECTRALRADIANCE};
static const char* const reference_files[] = {"dark", "white", "white_dark", "spectral_radiance"};

/* Sets every reference file of the sample that exists; the number set. */
static int set_references(int context, const char* sample)
{
    int type;
    int set = 0;
    for (type = VUREX_REFERENCE_DARK; type <= VUREX_REFERENCE_SPECTRAL_RADIANCE; ++type) {
        char path[path_size];
        int reference = 0;
        FILE* file;
        snprintf(path, sizeof path, "%s/references/%s.qv3", sample, reference_files[type]);
        file = fopen(path, "rb");
        if (file == NULL) {
            continue;
        }
        fclose(file);
        if (expect(vurex_measurement_load(path, &reference), VUREX_STATUS_OK, "vurex_measurement_load") &&
            expect(vurex_proc_cont_set_reference(context, reference, type), VUREX_STATUS_OK,
                   "vurex_proc_cont_set_reference")) {
            ++set;
        }
        vurex_measurement_free(&reference);
    }
    return set;
}

/* The scene processed in `mode`: a cube of the expected element type when the calibration offers the mode. */
static void process(int context, const char* sample, int mode, int offered)
{
    char path[path_size];
    int scene = 0;
    int capable = -1;
    vurex_proc_args_t args = {0, 0};
    vurex_imbuffer_t* cube = vurex_imbuffer_allocate();
    args.processing_mode = mode;
    snprintf(path, sizeof path, "%s/scene.qv3", sample);
    if (!expect(vurex_measurement_load(path, &scene), VUREX_STATUS_OK, "vurex_measurement_load") ||
        !expect(vurex_proc_cont_is_capable(context, scene, args, &capable), VUREX_STATUS_OK,
                "vurex_proc_cont_is_capable") ||
        !expect(vurex_proc_cont_set_args(context, args), VUREX_STATUS_OK, "vurex_proc_cont_set_args")) {
        vurex_imbuffer_free(cube);
        return;
    }
    printf("  %-17s ", mode_names[mode]);
    if (capable != offered) {
        fprintf(stderr, "%s: is_capable answers %d for %s, offered %d\n", sample, capable, mode_names[mode], offered);
        ++failures;
    }
    if (!offered) {
        expect(vurex_proc_cont_apply(context, scene), VUREX_STATUS_ERROR, "vurex_proc_cont_apply (not offered)");
        printf("not offered: %s\n", vurex_get_last_error_msg());
    } else if (expect(vurex_proc_cont_apply(context, scene), VUREX_STATUS_OK, "vurex_proc_cont_apply") &&
               expect(vurex_measurement_get_data_image(scene, "cube", cube), VUREX_STATUS_OK,
                      "vurex_measurement_get_data_image")) {
        /* Spectral radiance is float; the other cubes are 16-bit (reflectance in 1/10000). */
        const int format = mode == VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE ? VUREX_IMBUFFER_FORMAT_FLOAT
                                                                                : VUREX_IMBUFFER_FORMAT_UINT16;
        printf("%d x %d pixels, %u bands from %u nm\n", cube->width, cube->height, (unsigned)cube->channels,
               cube->wavelength != NULL ? (unsigned)cube->wavelength[0] : 0u);
        if (cube->format != format || cube->raw == NULL || cube->wavelength == NULL ||
            cube->length != cube->width * cube->height * cube->channels * cube->bytes) {
            fprintf(stderr, "%s: the %s cube is not as described (format %d)\n", sample, mode_names[mode],
                    cube->format);
            ++failures;
        }
    }
    vurex_imbuffer_free(cube);
    expect(vurex_measurement_free(&scene), VUREX_STATUS_OK, "vurex_measurement_free");
}

static void sample(const char* name)
{
    char path[path_size];
    int calib = 0;
    int context = 0;
    int capabilities = 0;
    int mode;
    snprintf(path, sizeof path, "%s/calibrations/%s", VUREX_DATA_DIR, name);
    printf("%s:\n", name);
    if (!expect(vurex_calib_create_from_path(path, &calib), VUREX_STATUS_OK, "vurex_calib_create_from_path") ||
        !expect(vurex_calib_get_capabilities(calib, VUREX_OPERATION_MODE_SOFTWARE, &capabilities), VUREX_STATUS_OK,
                "vurex_calib_get_capabilities") ||
        !expect(vurex_proc_cont_create_from_calib(calib, &context), VUREX_STATUS_OK,
                "vurex_proc_cont_create_from_calib")) {
        return;
    }
    printf("  %d references set\n", set_references(context, path));
    for (mode = VUREX_PROCESSING_MODE_CUBE_RAW; mode <= VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE; ++mode) {
        process(context, path, mode, (capabilities & mode_capabilities[mode]) != 0);
    }
    expect(vurex_proc_cont_free(&context), VUREX_STATUS_OK, "vurex_proc_cont_free");
    expect(vurex_calib_free(&calib), VUREX_STATUS_OK, "vurex_calib_free");
}

/* The simulated product's sample: no mode offers a cube, so every cube mode is refused. */
static void simulated_product(void)
{
    char path[path_size];
    int calib = 0;
    int capabilities = -1;
    int mode;
    snprintf(path, sizeof path, "%s/calibrations/simproduct", VUREX_DATA_DIR);
    if (!expect(vurex_calib_create_from_path(path, &calib), VUREX_STATUS_OK, "vurex_calib_create_from_path")) {
        return;
    }
    for (mode = VUREX_OPERATION_MODE_SOFTWARE; mode <= VUREX_OPERATION_MODE_EXTERNAL; ++mode) {
        int cube_bit;
        expect(vurex_calib_get_capabilities(calib, mode, &capabilities), VUREX_STATUS_OK,
               "vurex_calib_get_capabilities");
        for (cube_bit = 0; cube_bit < 4; ++cube_bit) {
            if ((capabilities & mode_capabilities[cube_bit]) != 0) {
                fprintf(stderr, "simproduct: operation mode %d offers a %s cube\n", mode, mode_names[cube_bit]);
                ++failures;
            }
        }
    }
    printf("simproduct: no mode offers a cube\n");
    expect(vurex_calib_free(&calib), VUREX_STATUS_OK, "vurex_calib_free");
}

int main(void)
{
    if (!expect(vurex_init(VUREX_DATA_DIR "/settings", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    sample("delvane1-synth");
    sample("kx407-synth");
    sample("vn407-synth");
    simulated_product();
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Samples example finished." : "Samples example FAILED.");
    return failures == 0 ? 0 : 1;
}

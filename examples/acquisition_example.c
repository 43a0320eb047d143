/*
 * Acquires measurements through the C interface only.
 *
 *   vurex_acquisition_example <calibration directory> <recorded session file>
 *
 * The calibration directory holds the sample calibration of the simulated product ("init.xml"), whose one device is
 * a simulated camera; the session file was recorded from that camera beforehand (vurex_make_acquisition_fixtures).
 * The example opens a live context on the calibration, captures three measurements by software trigger in mode
 * Software, takes ten measurements from the queue while the camera runs on its own clock in mode Internal, then
 * replays the session file at its recorded frame rate, and prints what it got.
 */
#include <vurex.h>

#include "expect.h"
#include "wait_ready.h"

#include <stdio.h>
#include <string.h>

/* One line per measurement: its name and its image items with their sizes; the handle is released. */
static void print_measurement(int* mesu)
{
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();
    int count = 0;
    int i;
    if (expect(vurex_measurement_get_metadata(*mesu, metadata), VUREX_STATUS_OK, "vurex_measurement_get_metadata")) {
        printf("    %s:", metadata->name);
    }
    vurex_mesu_metadata_free(metadata);
    if (expect(vurex_measurement_get_data_count(*mesu, &count), VUREX_STATUS_OK, "vurex_measurement_get_data_count")) {
        for (i = 0; i < count; ++i) {
            char key[256];
            int type = 0;
            vurex_imbuffer_t image;
            if (!expect(vurex_measurement_get_data_info(*mesu, key, &type, i), VUREX_STATUS_OK,
                        "vurex_measurement_get_data_info") ||
                key[0] == '\0') {
                continue; /* items this interface does not serve come without a name */
            }
            memset(&image, 0, sizeof image);
            if (type == VUREX_DATA_TYPE_IMAGE &&
                vurex_measurement_get_data_image(*mesu, key, &image) == VUREX_STATUS_OK) {
                printf(" %s %dx%d", key, image.width, image.height);
            } else {
                printf(" %s", key);
            }
        }
    }
    printf("\n");
    expect(vurex_measurement_free(mesu), VUREX_STATUS_OK, "vurex_measurement_free");
}

/* Takes `count` measurements from the context's queue and prints them; returns the seconds from first to last. */
static double take_from_queue(int context, int count)
{
    double first = 0.0;
    double last = 0.0;
    int taken;
    for (taken = 0; taken < count; ++taken) {
        int mesu = 0;
        if (!expect(vurex_acq_cont_get_next_measurement(context, &mesu, 10000), VUREX_STATUS_OK,
                    "vurex_acq_cont_get_next_measurement")) {
            break;
        }
        last = seconds_now();
        if (taken == 0) {
            first = last;
        }
        print_measurement(&mesu);
    }
    return last - first;
}

static void live_part(const char* calibration_dir)
{
    int calib = 0;
    int context = 0;
    int count = 0;
    int shot;
    double fps = 0.0;
    vurex_component_info_t* component = vurex_component_info_allocate();

    if (!expect(vurex_calib_create_from_path(calibration_dir, &calib), VUREX_STATUS_OK,
                "vurex_calib_create_from_path") ||
        !expect(vurex_acq_cont_create_from_calib(calib, &context), VUREX_STATUS_OK,
                "vurex_acq_cont_create_from_calib") ||
        !wait_ready(context)) {
        vurex_component_info_free(component);
        return;
    }
    printf("Live context %d on %s\n", context, calibration_dir);
    if (expect(vurex_acq_cont_get_component_count(context, &count), VUREX_STATUS_OK,
               "vurex_acq_cont_get_component_count") &&
        count > 0 &&
        expect(vurex_acq_cont_get_component_info(context, 0, component), VUREX_STATUS_OK,
               "vurex_acq_cont_get_component_info")) {
        printf("  %d component(s); the first: \"%s\", %s, pixel format %s\n", count, component->display_name,
               component->type == 0 ? "camera" : "other device", component->pixel_format);
    }
    vurex_component_info_free(component);

    printf("  Software mode, three captures by software trigger:\n");
    expect(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_SOFTWARE), VUREX_STATUS_OK,
           "vurex_acq_cont_operation_mode_set");
    for (shot = 0; shot < 3; ++shot) {
        int mesu = 0;
        if (expect(vurex_acq_cont_capture(context, &mesu, 0), VUREX_STATUS_OK, "vurex_acq_cont_capture")) {
            print_measurement(&mesu);
        }
    }

    printf("  Internal mode, ten measurements from the queue:\n");
    expect(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK,
           "vurex_acq_cont_operation_mode_set");
    expect(vurex_acq_cont_fps_get(context, &fps), VUREX_STATUS_OK, "vurex_acq_cont_fps_get");
    if (expect(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK, "vurex_acq_cont_continuous_set")) {
        const double span = take_from_queue(context, 10);
        printf("  set to %.1f fps, received at %.1f fps\n", fps, span > 0.0 ? 9.0 / span : 0.0);
        expect(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK, "vurex_acq_cont_continuous_set");
    }
    expect(vurex_acq_cont_free(&context), VUREX_STATUS_OK, "vurex_acq_cont_free");
    expect(vurex_calib_free(&calib), VUREX_STATUS_OK, "vurex_calib_free");
}

static void replay_part(const char* session_path)
{
    int session = 0;
    int context = 0;
    int mode = 0;
    int mesu = 0;
    double fps = 0.0;

    if (!expect(vurex_session_file_load(session_path, &session), VUREX_STATUS_OK, "vurex_session_file_load") ||
        !expect(vurex_acq_cont_create_from_session_file(session, 2, &context), VUREX_STATUS_OK,
                "vurex_acq_cont_create_from_session_file")) {
        return;
    }
    expect(vurex_acq_cont_fps_get(context, &fps), VUREX_STATUS_OK, "vurex_acq_cont_fps_get");
    expect(vurex_acq_cont_operation_mode_get(context, &mode), VUREX_STATUS_OK, "vurex_acq_cont_operation_mode_get");
    printf("Replay context %d of %s: recorded at %.1f fps in mode %d\n", context, session_path, fps, mode);
    printf("  one single capture:\n");
    if (expect(vurex_acq_cont_capture(context, &mesu, 0), VUREX_STATUS_OK, "vurex_acq_cont_capture")) {
        print_measurement(&mesu);
    }
    printf("  continuous at the recorded rate, six measurements from the queue (the recording starts again after "
           "its last frame):\n");
    if (expect(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK, "vurex_acq_cont_continuous_set")) {
        const double span = take_from_queue(context, 6);
        printf("  received at %.1f fps\n", span > 0.0 ? 5.0 / span : 0.0);
        expect(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK, "vurex_acq_cont_continuous_set");
    }
    expect(vurex_acq_cont_free(&context), VUREX_STATUS_OK, "vurex_acq_cont_free");
    expect(vurex_session_file_free(&session), VUREX_STATUS_OK, "vurex_session_file_free");
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <calibration directory> <recorded session file>\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init("", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    live_part(argv[1]);
    replay_part(argv[2]);
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Acquisition example finished." : "Acquisition example FAILED.");
    return failures == 0 ? 0 : 1;
}

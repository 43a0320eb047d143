/* The acquisition family: a live context on a small calibration with one simulated camera, written into the working
 * directory; its component, session information and settings, a capture, and an asynchronous setting. */
#define _POSIX_C_SOURCE 200809L /* mkdir */

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <threads.h>

#include <vurex.h>

#include "families.h"

/* One device, cam0, shown as "Road Camera", and two operation modes, Software and Internal.
   check_acquisition depends on these values: it expects exactly one component with that display
   name. */
static const char* const acquisition_calibration =
    "<configuration><product plugin=\"SIMPRODUCT\" displayName=\"Simulated Product\">"
    "<property id=\"serialNumber\" value=\"SIM-0000\"/></product>"
    "<device plugin=\"SimCam\" id=\"cam0\" displayName=\"Road Camera\" link=\"required\" primary=\"true\">"
    "<property id=\"mode\" value=\"simulated\"/><property id=\"res_x\" value=\"64\"/>"
    "<property id=\"init_running\" value=\"true\"/><node gain=\"1.0\"><channel id=\"raw\"/></node></device>"
    "<operation><start mode=\"Software\"><script/></start>"
    "<mode name=\"Software\"><capability>ACQUISITION_CAPTURE</capability><script>"
    "<acquisition_setTriggerMode deviceID=\"cam0\" value=\"Software\"/></script></mode>"
    "<mode name=\"Internal\"><capability>ACQUISITION_CONTINUOUS</capability><script>"
    "<acquisition_setTriggerMode deviceID=\"cam0\" value=\"InternalClock\"/></script></mode>"
    "</operation></configuration>";

/* Writes <directory>/acquisition/init.xml into `path`; 0 when it cannot. */
static int write_calibration(const char* directory, char* path, size_t size)
{
    char file[4096];
    FILE* out;
    /* The document goes into a subdirectory because check_processing writes its own init.xml into
       `directory` itself. With /tmp/w the file is /tmp/w/acquisition/init.xml, while `path` stops
       at /tmp/w/acquisition, which is what the library is given. */
    snprintf(path, size, "%s/acquisition", directory);
    /* The result is not looked at: a directory that already exists will do, and one that could not
       be made shows when fopen fails. */
    mkdir(path, 0755);
    snprintf(file, sizeof file, "%s/init.xml", path);
    out = fopen(file, "wb");
    if (out == NULL) {
        return 0;
    }
    fputs(acquisition_calibration, out);
    /* fputs may leave the text in the stream's buffer, so a failed flush, as on a full disk, shows
       only in the result of fclose. */
    return fclose(out) == 0;
}

/* Polls the state until it reads 2; 0 after some 30 s. */
static int ready(int context)
{
    /* 20 million nanoseconds are 20 ms; 1500 of these pauses make up the 30 s. */
    const struct timespec pause = {0, 20 * 1000 * 1000};
    int state = 0;
    int tries;
    for (tries = 0; tries < 1500; ++tries) {
        /* A refused query ends the wait at once, so an invalid context costs no 30 s. */
        if (vurex_acq_cont_get_state(context, &state) != VUREX_STATUS_OK) {
            return 0;
        }
        if (state == 2) {
            return 1;
        }
        thrd_sleep(&pause, NULL);
    }
    return 0;
}

/* Walks one context from creation to release. A failed expect only counts, so the later steps
   still run, with handles left at 0 where a creation failed. Each handle is released through its
   address, and the checks rely on the library setting it back to 0. */
void check_acquisition(const char* directory)
{
    char path[4096];
    int calib = 0;
    int context = 0;
    int count = 0;
    int mode = 0;
    int call = 0;
    int mesu = 0;
    int made;
    double fps = 0.0;
    vurex_component_info_t* component = vurex_component_info_allocate();
    vurex_session_info_t* info = vurex_session_info_allocate();

    expect(write_calibration(directory, path, sizeof path), "acquisition calibration written");
    expect(vurex_calib_create_from_path(path, &calib) == VUREX_STATUS_OK, "vurex_calib_create_from_path");
    expect(vurex_acq_cont_create_from_calib(calib, &context) == VUREX_STATUS_OK && context != 0,
           "vurex_acq_cont_create_from_calib");
    /* The context is created before it is ready, so the checks of the component, the settings and
       the capture wait for state 2. */
    expect(ready(context), "the live context gets ready");
    expect(vurex_acq_cont_get_component_count(context, &count) == VUREX_STATUS_OK && count == 1, "one component");
    expect(vurex_acq_cont_get_component_info(context, 0, component) == VUREX_STATUS_OK && component->type == 0 &&
               strcmp(component->display_name, "Road Camera") == 0,
           "the component is the camera");

    strcpy(info->name, "road");
    info->session_no = 4;
    expect(vurex_acq_cont_set_session_info(context, info) == VUREX_STATUS_OK, "vurex_acq_cont_set_session_info");
    /* Clearing the record between set and get means that "road" and 4 can only come from the
       library, not from what was written above. */
    memset(info, 0, sizeof *info);
    expect(vurex_acq_cont_get_session_info(context, info) == VUREX_STATUS_OK && strcmp(info->name, "road") == 0 &&
               info->session_no == 4,
           "the session information comes back");

    expect(vurex_acq_cont_fps_set(context, 5.0) == VUREX_STATUS_OK, "vurex_acq_cont_fps_set");
    expect(vurex_acq_cont_fps_get(context, &fps) == VUREX_STATUS_OK && fps == 5.0, "vurex_acq_cont_fps_get");
    /* The value set and the value read back differ on purpose: 257 goes in and 1 comes out. */
    expect(vurex_acq_cont_operation_mode_set(context, 257) == VUREX_STATUS_OK &&
               vurex_acq_cont_operation_mode_get(context, &mode) == VUREX_STATUS_OK && mode == 1,
           "mode 257 is Software");
    /* The call returns a handle of its own, which must be collected; vurex_async_call_get does so
       and sets it to 0. */
    expect(vurex_acq_cont_integration_time_set_async(context, &call, 5.0) == VUREX_STATUS_OK && call != 0,
           "vurex_acq_cont_integration_time_set_async");
    expect(vurex_async_call_get(&call, 0) == VUREX_STATUS_OK && call == 0, "the asynchronous setting collected");
    expect(vurex_acq_cont_capture(context, &mesu, 0) == VUREX_STATUS_OK && mesu != 0, "vurex_acq_cont_capture");
    expect(vurex_measurement_free(&mesu) == VUREX_STATUS_OK, "vurex_measurement_free");

    /* vurex_acq_cont_free sets `context` to 0, so the number is kept here to show that the old
       handle itself is refused afterwards. `mode` merely serves as the output of that query. */
    made = context;
    expect(vurex_acq_cont_free(&context) == VUREX_STATUS_OK && context == 0, "vurex_acq_cont_free");
    expect(vurex_acq_cont_get_state(made, &mode) == VUREX_STATUS_ERROR, "the freed context is gone");
    expect(vurex_calib_free(&calib) == VUREX_STATUS_OK, "vurex_calib_free");
    vurex_session_info_free(info);
    vurex_component_info_free(component);
}

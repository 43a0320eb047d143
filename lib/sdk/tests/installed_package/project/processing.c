/* The processing family: a context on a small calibration of the simulated product written into the working
 * directory, a distance calibration whose reference outlives the context, and a measurement of another
 * calibration refused. */
#include <stdio.h>
#include <string.h>

#include <vurex.h>

#include "families.h"

/* Describes a product with two processing modes and no device. The serial number and plug-in are
   those of the acquisition calibration as well. */
static const char* const calibration_document =
    "<configuration><product plugin=\"SIMPRODUCT\" displayName=\"Simulated Product\">"
    "<property id=\"serialNumber\" value=\"SIM-0000\"/></product><operation>"
    "<mode name=\"Software\"><capability>PROCESSING_CUBE_RAW</capability></mode>"
    "<mode name=\"Internal\"><capability>PROCESSING_SET_DISTANCECALIB</capability></mode>"
    "</operation></configuration>";

/* Writes <directory>/init.xml, so that `directory` is a calibration directory too; 0 when it cannot. */
static int write_calibration(const char* directory)
{
    char file[4096];
    FILE* out;
    snprintf(file, sizeof file, "%s/init.xml", directory);
    out = fopen(file, "wb");
    if (out == NULL) {
        return 0;
    }
    fputs(calibration_document, out);
    /* The close counts as part of the write: buffered text that cannot be stored makes it fail. */
    return fclose(out) == 0;
}

/* Takes a context from creation to release, then reads the reference measurement that the context
   produced. The working directory must already hold plain.qv3, the measurement of another
   calibration. */
void check_processing(const char* directory)
{
    char path[4096];
    char calib_id[256];
    char context_id[256];
    int calib = 0;
    int context = 0;
    int reference = 0;
    int stranger = 0;
    int freed;
    vurex_proc_args_t args = {258, 0};
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();

    expect(write_calibration(directory), "calibration document written");
    expect(vurex_calib_create_from_path(directory, &calib) == VUREX_STATUS_OK, "vurex_calib_create_from_path");
    expect(vurex_proc_cont_create_from_calib(calib, &context) == VUREX_STATUS_OK && context != 0,
           "vurex_proc_cont_create_from_calib");
    /* Filled with 'x' so that leftovers show. A zero in the last byte, 255, then proves that the
       library filled the buffer beyond the end of a shorter id, not just up to its terminator. */
    memset(context_id, 'x', sizeof context_id);
    expect(vurex_calib_get_id(calib, calib_id) == VUREX_STATUS_OK &&
               vurex_proc_cont_get_calib_id(context, context_id) == VUREX_STATUS_OK &&
               strcmp(calib_id, context_id) == 0 && context_id[255] == '\0',
           "the context's calibration id");
    expect(vurex_proc_cont_set_args(context, args) == VUREX_STATUS_OK, "vurex_proc_cont_set_args");
    /* The distance returns at the end of the function: 1500.0 is expected in the reference's
       comment as "1500.000000mm", with six decimals. */
    expect(vurex_proc_cont_calc_distance(context, 1500.0) == VUREX_STATUS_OK, "vurex_proc_cont_calc_distance");
    expect(vurex_proc_cont_get_reference(context, &reference, VUREX_REFERENCE_DISTANCE) == VUREX_STATUS_OK &&
               reference != 0,
           "vurex_proc_cont_get_reference");

    snprintf(path, sizeof path, "%s/plain.qv3", directory);
    expect(vurex_measurement_load(path, &stranger) == VUREX_STATUS_OK, "vurex_measurement_load");
    /* The && order matters: the message is read only after vurex_proc_cont_apply has been refused,
       so it belongs to that call. The first 31 characters are the fixed opening, its final space
       included; the reason is searched for in the rest. */
    expect(vurex_proc_cont_apply(context, stranger) == VUREX_STATUS_ERROR &&
               strncmp(vurex_get_last_error_msg(), "Could not process measurement. ", 31) == 0 &&
               strstr(vurex_get_last_error_msg(), "not compatible") != NULL,
           "a measurement of another calibration is refused");

    /* The first free sets `context` to 0, while this copy keeps the released number. Freeing that
       number again must still succeed and set the copy to 0 as well. */
    freed = context;
    expect(vurex_proc_cont_free(&context) == VUREX_STATUS_OK && context == 0, "vurex_proc_cont_free");
    expect(vurex_proc_cont_free(&freed) == VUREX_STATUS_OK && freed == 0, "vurex_proc_cont_free twice");
    /* Runs after the context was freed on purpose: the reference has a handle of its own and must
       stay readable until it is freed below. The NULL test guards the strcmp against a failed
       allocation. */
    expect(metadata != NULL && vurex_measurement_get_metadata(reference, metadata) == VUREX_STATUS_OK &&
               strcmp(metadata->comment, "calculated distance: 1500.000000mm") == 0,
           "the distance reference outlives its context");
    vurex_mesu_metadata_free(metadata);
    vurex_measurement_free(&reference);
    vurex_measurement_free(&stranger);
    vurex_calib_free(&calib);
}

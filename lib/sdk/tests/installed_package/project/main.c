/* An application that knows the SDK only through vurex.h and the installed package. Arguments: a settings directory
 * and a working directory holding the fixture files (items.qv3, plain.qv3, session.qv3s, bare.qv3s). Exits with 0
 * when every check passed. */
#include <stdio.h>
#include <string.h>

#include <vurex.h>

#include "families.h"

/* Shared with the family sources through families.h; main turns a count other than 0 into exit
   code 1. */
int failures = 0;

/* Counts a failure instead of stopping, so one run reports every failed check. The condition is
   evaluated before the call, so the error text printed is that of the last library call in it; in
   a chain of && that is the call at which the chain stopped. */
void expect(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "FAILED: %s (last error: %s)\n", what, vurex_get_last_error_msg());
        ++failures;
    }
}

static int all_zero(const void* record, size_t size)
{
    /* Reading through unsigned char is allowed for an object of any type and covers the padding
       between members too. */
    const unsigned char* bytes = (const unsigned char*)record;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return 0;
        }
    }
    return 1;
}

/* Pastes the record name into the type and both functions: CHECK_RECORD(gps) uses vurex_gps_t,
   vurex_gps_allocate and vurex_gps_free. The NULL test comes first, so all_zero never reads
   through a failed allocation. The last call requires that freeing NULL does no harm. */
#define CHECK_RECORD(name)                                                                                             \
    do {                                                                                                               \
        vurex_##name##_t* record = vurex_##name##_allocate();                                                          \
        expect(record != NULL && all_zero(record, sizeof *record), "vurex_" #name "_allocate gives a zeroed record");  \
        vurex_##name##_free(record);                                                                                   \
        vurex_##name##_free(NULL);                                                                                     \
    } while (0)

static void check_records(void)
{
    CHECK_RECORD(imbuffer);
    CHECK_RECORD(session_info);
    CHECK_RECORD(mesu_metadata);
    CHECK_RECORD(save_args);
    CHECK_RECORD(gps);
    CHECK_RECORD(sensor_info);
    CHECK_RECORD(proc_args);
    CHECK_RECORD(export_general_settings);
    CHECK_RECORD(export_cube_settings);
    CHECK_RECORD(export_tiff_settings);
    CHECK_RECORD(export_view_settings);
    CHECK_RECORD(viewer_settings);
    CHECK_RECORD(view_data);
    CHECK_RECORD(component_info);
    CHECK_RECORD(worker_settings);
    CHECK_RECORD(calibration_info);
    /* These sizes come from the installed header as this compiler lays it out; a member added,
       dropped or padded differently would change them. */
    expect(sizeof(vurex_mesu_metadata_t) == 1864 && sizeof(vurex_imbuffer_t) == 40, "record sizes as the library's");
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <settings directory> <working directory>\n", argv[0]);
        /* Code 2 tells a wrong call of the program from failed checks, which give 1. */
        return 2;
    }
    expect(vurex_init(argv[1], VUREX_LOG_LEVEL_WARNING) == VUREX_STATUS_OK, "vurex_init");
    expect(strcmp(vurex_get_last_error_msg(), "Last function returned 'ok'.") == 0, "ok text after vurex_init");

    char version[256];
    expect(vurex_version(version) == VUREX_STATUS_OK, "vurex_version");
    /* The prefix is 27 characters long, its final space included, so the build id after it may be
       anything. */
    expect(strncmp(version, "HALVEX SDK v. 3.3.0 build: ", 27) == 0, "version text");
    printf("%s\n", version);
    char engine[256];
    expect(vurex_get_userplugin_engine_version(engine) == VUREX_STATUS_OK && strcmp(engine, "3.2.0") == 0,
           "plug-in engine version");

    check_records();
    check_families(argv[2]);

    expect(vurex_shutdown() == VUREX_STATUS_OK, "vurex_shutdown");
    expect(vurex_version(NULL) == VUREX_STATUS_ERROR, "NULL buffer refused after shut-down too");
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}

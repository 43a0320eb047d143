/*
 * Loads, inspects, saves and reloads a measurement and a session file through the C interface only.
 *
 *   vurex_measurement_example <fixture folder> <output folder>
 *
 * The fixture folder holds "items.qv3" and "session.qv3s" (tools/fixtures writes them: the C interface opens
 * measurements and session files but does not create them from nothing). Saved files go to the output folder.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <string.h>

/* Log records received, by level (0 fatal to 4 debug). The library calls the callback one record at a time. */
static int records_per_level[5];

/* Runs on whatever thread the library calls it from and does no more than bump a counter; main()
   prints the totals once the callback is unregistered. */
static void count_record(const char* text, int level)
{
    (void)text;
    /* A level outside 0 to 4 has no slot in the five counters, so such a record is dropped
       uncounted instead of writing past the array. */
    if (level >= 0 && level < 5) {
        ++records_per_level[level];
    }
}

/* The default branch covers the kinds for which print_item() has no branch either, so such an item
   shows just its index, key and "unsupported". */
static const char* kind_name(int kind)
{
    switch (kind) {
    case VUREX_DATA_TYPE_IMAGE: return "image";
    case VUREX_DATA_TYPE_GPS: return "gps";
    case VUREX_DATA_TYPE_STRING: return "string";
    case VUREX_DATA_TYPE_SENSOR_INFO: return "sensor info";
    default: return "unsupported";
    }
}

/* Called for the measurement as loaded and again for the reloaded one, so the two blocks of output
   can be compared. The handle stays with the caller; only the metadata record is allocated and
   freed here. */
static void print_metadata(int mesu)
{
    vurex_mesu_metadata_t* m = vurex_mesu_metadata_allocate();
    if (m == NULL) {
        /* A failed allocation yields no status to hand to expect(), so it is counted by hand;
           main() turns a nonzero count into exit code 1. */
        ++failures;
        return;
    }
    if (expect(vurex_measurement_get_metadata(mesu, m), VUREX_STATUS_OK, "vurex_measurement_get_metadata")) {
        printf("  name '%s', comment '%s', folder '%s'\n", m->name, m->comment, m->path);
        printf("  product '%s' serial '%s', software '%s'\n", m->product_name, m->serial_number, m->assembly);
        printf("  captured at %lld ms, integration %.2f ms, %d averages, distance %.2f\n", (long long)m->capture_time,
               m->integration_time, m->averages, m->distance);
        printf("  processing mode %d (stored %d), flags 0x%x, frame id %llu\n", m->processing_mode,
               m->processing_mode_orig, (unsigned)m->measurement_flags, (unsigned long long)m->frame_id);
    }
    vurex_mesu_metadata_free(m);
}

/* Continues the line that print_items() has begun, so no branch prints a newline. The key and kind
   must be those of the same item, since the kind selects which getter is called with the key. */
static void print_item(int mesu, const char* key, int kind)
{
    if (kind == VUREX_DATA_TYPE_IMAGE) {
        vurex_imbuffer_t image;
        /* Images of element types the C records do not describe (double, signed) are listed but not served. */
        if (vurex_measurement_get_data_image(mesu, key, &image) != VUREX_STATUS_OK) {
            printf(" not served: %s", vurex_get_last_error_msg());
        } else {
            printf(" %d x %d x %u, format %d, %d bytes%s", image.width, image.height, (unsigned)image.channels,
                   image.format, image.length, image.wavelength != NULL ? ", with wavelengths" : "");
            /* The last wavelength sits at index channels - 1, so 10 channels print entries 0 and
               9. Without the test for channels > 0, an image of no channels would be read outside
               its array. */
            if (image.wavelength != NULL && image.channels > 0) {
                printf(" %u..%u nm", image.wavelength[0], image.wavelength[image.channels - 1]);
            }
        }
    } else if (kind == VUREX_DATA_TYPE_STRING) {
        char text[256];
        uint64_t length = 0;
        /* The text is fetched only after its length was obtained. The length is only printed; it
           does not size the buffer, which is fixed at 256 bytes. */
        if (expect(vurex_measurement_get_data_string_length(mesu, key, &length), VUREX_STATUS_OK, key) &&
            expect(vurex_measurement_get_data_string(mesu, key, sizeof text - 1, text), VUREX_STATUS_OK, key)) {
            /* The call was told of 255 bytes, so index 255 lies beyond what it was offered and is
               free for this terminator. The %s below therefore stops inside the buffer even if the
               text fills all 255 bytes. */
            text[sizeof text - 1] = '\0';
            printf(" '%s' (%llu bytes with terminator)", text, (unsigned long long)length);
        }
    } else if (kind == VUREX_DATA_TYPE_GPS) {
        vurex_gps_t gps;
        if (expect(vurex_measurement_get_data_gps(mesu, key, &gps), VUREX_STATUS_OK, key)) {
            printf(" lon %.4f lat %.4f alt %.1f at %lld ms", gps.longitude, gps.latitude, gps.altitude,
                   (long long)gps.time);
        }
    } else if (kind == VUREX_DATA_TYPE_SENSOR_INFO) {
        vurex_sensor_info_t info;
        if (expect(vurex_measurement_get_data_sensor_info(mesu, key, &info), VUREX_STATUS_OK, key)) {
            printf(" %d x %d %s, %.1f C, gain %.1f, frame %llu", info.width, info.height, info.pixel_format,
                   info.temperature, info.gain, (unsigned long long)info.frame_id);
        }
    }
}

/* Goes from index to key and kind, then from key to content: print_item() looks the item up by the
   key found here. */
static void print_items(int mesu)
{
    int count = 0;
    if (!expect(vurex_measurement_get_data_count(mesu, &count), VUREX_STATUS_OK, "vurex_measurement_get_data_count")) {
        return;
    }
    printf("  %d data items:\n", count);
    for (int i = 0; i < count; ++i) {
        char key[256];
        int kind = 0;
        if (!expect(vurex_measurement_get_data_info(mesu, key, &kind, i), VUREX_STATUS_OK,
                    "vurex_measurement_get_data_info")) {
            /* Skips just this item, before anything of its line is printed; the remaining ones are
               still listed. */
            continue;
        }
        /* The placeholder only fills the column, while print_item() still gets the empty key. The
           last column is 11 wide because "sensor info" and "unsupported" both have 11 characters. */
        printf("    [%2d] %-42s %-11s", i, key[0] != '\0' ? key : "(hidden or unsupported)", kind_name(kind));
        print_item(mesu, key, kind);
        printf("\n");
    }
}

/* Returns 0 only when the save arguments cannot be allocated, otherwise 1, even if loading or
   saving failed; those results go through expect(). */
static int measurement_part(const char* fixtures, const char* output)
{
    char path[1024];
    /* Both handles start at 0 because the frees at the end also run when a load failed, and they
       expect VUREX_STATUS_OK for a handle still at 0 too. */
    int mesu = 0;
    int reloaded = 0;
    vurex_save_args_t* args = vurex_save_args_allocate();
    if (args == NULL) {
        return 0;
    }
    snprintf(path, sizeof path, "%s/items.qv3", fixtures);
    printf("Measurement %s\n", path);
    if (expect(vurex_measurement_load(path, &mesu), VUREX_STATUS_OK, "vurex_measurement_load")) {
        print_metadata(mesu);
        print_items(mesu);

        /* Changes the measurement in memory before the save, so the comment printed after the
           reload shows whether the change reached the file. */
        expect(vurex_measurement_set_comment(mesu, "saved by the C example"), VUREX_STATUS_OK,
               "vurex_measurement_set_comment");
        /* Lets the example run again into a folder that already holds the file of an earlier run. */
        args->allow_overwrite = 1;
        expect(vurex_measurement_save(mesu, output, *args), VUREX_STATUS_OK, "vurex_measurement_save");
        /* The arguments are passed by value, so the same record can be changed between the two
           saves. */
        args->allow_overwrite = 0;
        /* The file exists now: without overwrite nothing is stored, and the status says so. */
        if (expect(vurex_measurement_save(mesu, output, *args), VUREX_STATUS_NOT_STORED, "second save")) {
            printf("  second save without overwrite: not stored (%s)\n", vurex_get_last_error_msg());
        }

        /* The save was given only a folder, so this reload relies on the file being stored there
           as "items.qv3". */
        snprintf(path, sizeof path, "%s/items.qv3", output);
        printf("Reloaded %s\n", path);
        if (expect(vurex_measurement_load(path, &reloaded), VUREX_STATUS_OK, "vurex_measurement_load")) {
            print_metadata(reloaded);
        }
    }
    expect(vurex_measurement_free(&mesu), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_measurement_free(&reloaded), VUREX_STATUS_OK, "vurex_measurement_free");
    vurex_save_args_free(args);
    return 1;
}

static void session_part(const char* fixtures, const char* output)
{
    char path[1024];
    char hash[256];
    int sess = 0;
    int all = 0;
    int stored = 0;
    int references = 0;
    int mode = 0;
    double fps = 0.0;
    vurex_imbuffer_t thumbnail;
    snprintf(path, sizeof path, "%s/session.qv3s", fixtures);
    printf("Session file %s\n", path);
    if (!expect(vurex_session_file_load(path, &sess), VUREX_STATUS_OK, "vurex_session_file_load")) {
        return;
    }
    /* The count of all slots bounds the frame loop and the count of references bounds the
       reference loop; the stored frames are only printed, to be compared with the slots. */
    expect(vurex_session_file_get_size(sess, VUREX_SESSION_READ_ALL_FRAMES, &all), VUREX_STATUS_OK, "size");
    expect(vurex_session_file_get_size(sess, VUREX_SESSION_READ_STORED_FRAMES, &stored), VUREX_STATUS_OK, "size");
    expect(vurex_session_file_get_size(sess, VUREX_SESSION_READ_REFERENCES, &references), VUREX_STATUS_OK, "size");
    printf("  %d frame slots, %d stored frames, %d references\n", all, stored, references);
    expect(vurex_session_file_get_operation_mode(sess, &mode), VUREX_STATUS_OK, "operation mode");
    /* A file without a frame rate is a normal case with a line of its own, hence the plain
       comparison. */
    if (vurex_session_file_get_fps(sess, &fps) == VUREX_STATUS_OK) {
        printf("  operation mode %d at %.2f frames per second\n", mode, fps);
    } else {
        printf("  operation mode %d, no frame rate\n", mode);
    }
    if (vurex_session_file_get_hash(sess, hash) == VUREX_STATUS_OK) {
        printf("  identifier %s\n", hash);
    }
    /* A successful call can still leave raw at NULL, which is printed as "(none)". */
    if (expect(vurex_session_file_get_thumbnail(sess, &thumbnail), VUREX_STATUS_OK, "thumbnail")) {
        printf("  thumbnail %d x %d x %u%s\n", thumbnail.width, thumbnail.height, (unsigned)thumbnail.channels,
               thumbnail.raw != NULL ? "" : " (none)");
    }
    /* Slots are numbered over all frames, dropped ones included, so the index must go with
       VUREX_SESSION_READ_ALL_FRAMES. If slot 2 of 5 is dropped, the loop reports it and goes on
       with slot 3. */
    for (int slot = 0; slot < all; ++slot) {
        int mesu = 0;
        const int status = vurex_session_file_get_mesu(sess, slot, VUREX_SESSION_READ_ALL_FRAMES, &mesu);
        /* Tested before expect(), which would otherwise see a dropped frame as a mismatch with
           VUREX_STATUS_OK. */
        if (status == VUREX_STATUS_NO_MEASUREMENT) {
            printf("  slot %d: dropped frame\n", slot);
            continue;
        }
        if (!expect(status, VUREX_STATUS_OK, "vurex_session_file_get_mesu")) {
            continue;
        }
        /* Lives until the end of the turn, because the name is needed again below to build the
           path of the saved frame. */
        vurex_mesu_metadata_t* m = vurex_mesu_metadata_allocate();
        vurex_imbuffer_t raw;
        if (m != NULL && vurex_measurement_get_metadata(mesu, m) == VUREX_STATUS_OK &&
            vurex_measurement_get_data_image(mesu, "raw", &raw) == VUREX_STATUS_OK) {
            /* The cast relies on "raw" holding 16-bit elements; the image's format is not
               consulted. */
            printf("  slot %d: '%s' sequence %d, raw %d x %d, first pixel %u\n", slot, m->name,
                   m->session_info_sequence_no, raw.width, raw.height, (unsigned)((const uint16_t*)raw.raw)[0]);
        }
        /* One frame is enough to show the round trip. If slot 0 is a dropped frame, the loop has
           already moved on and nothing is saved. */
        if (slot == 0) {
            /* A frame taken from a session file is an ordinary measurement: save it and read it back. */
            vurex_save_args_t* args = vurex_save_args_allocate();
            int reloaded = 0;
            char saved[1024];
            if (args != NULL) {
                args->allow_overwrite = 1;
                expect(vurex_measurement_save(mesu, output, *args), VUREX_STATUS_OK, "save frame");
                /* The file is looked for under the measurement's own name: a frame named "a" saved
                   into "out" is reloaded from "out/a.qv3". */
                snprintf(saved, sizeof saved, "%s/%s.qv3", output, m != NULL ? m->name : "");
                if (expect(vurex_measurement_load(saved, &reloaded), VUREX_STATUS_OK, "reload frame")) {
                    printf("  saved and reloaded %s\n", saved);
                }
                vurex_measurement_free(&reloaded);
                vurex_save_args_free(args);
            }
        }
        /* Released at the end of each turn, so no more than one frame of the session is held by
           this loop at a time. */
        vurex_mesu_metadata_free(m);
        vurex_measurement_free(&mesu);
    }
    for (int n = 0; n < references; ++n) {
        int mesu = 0;
        vurex_mesu_metadata_t* m = vurex_mesu_metadata_allocate();
        /* VUREX_REFERENCE_ANY lets n run over the references of every type, matching the total
           that bounds the loop. The record is tested after this call, so the call is checked even
           when the allocation failed. */
        if (expect(vurex_session_file_get_reference_mesu(sess, n, VUREX_REFERENCE_ANY, &mesu), VUREX_STATUS_OK,
                   "vurex_session_file_get_reference_mesu") &&
            m != NULL && vurex_measurement_get_metadata(mesu, m) == VUREX_STATUS_OK) {
            printf("  reference %d: '%s'\n", n, m->name);
        }
        vurex_mesu_metadata_free(m);
        vurex_measurement_free(&mesu);
    }
    /* Comes after both loops, since every measurement above is fetched through this handle. */
    expect(vurex_session_file_free(&sess), VUREX_STATUS_OK, "vurex_session_file_free");
}

int main(int argc, char** argv)
{
    char version[256];
    /* The program name counts as one argument, so two folders make 3. Exit code 2 marks wrong
       usage, 1 a failed run. */
    if (argc != 3) {
        fprintf(stderr, "usage: %s <fixture folder> <output folder>\n", argv[0]);
        return 2;
    }
    /* Comes before every other library call, as vurex_shutdown() comes after them; without it
       there is nothing to go on with. */
    if (!expect(vurex_init("", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    /* Every record that passes the level given to vurex_init() reaches the callback. */
    expect(vurex_register_log_callback(count_record, VUREX_LOG_LEVEL_DEBUG), VUREX_STATUS_OK,
           "vurex_register_log_callback");
    if (expect(vurex_version(version), VUREX_STATUS_OK, "vurex_version")) {
        printf("%s\n", version);
    }
    measurement_part(argv[1], argv[2]);
    session_part(argv[1], argv[2]);
    /* Unregistered before the counters are read, so the printed totals cover both parts above but
       not the shutdown. */
    expect(vurex_reset_log_callback(), VUREX_STATUS_OK, "vurex_reset_log_callback");
    printf("Log records received: fatal %d, error %d, warning %d, info %d, debug %d\n", records_per_level[0],
           records_per_level[1], records_per_level[2], records_per_level[3], records_per_level[4]);
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Example finished." : "Example finished with failures.");
    return failures == 0 ? 0 : 1;
}

/*
 * Shows a processed measurement through viewers of the C interface and exports its views.
 *
 *   vurex_viewer_example <measurement file> <output folder> [<user plug-in document> ...]
 *
 * The measurement holds a cube (vurex_make_processing_fixtures writes "viewer.qv3", with a preview and a pan too;
 * the demo passes a cube its "Processing" section saved). For each plug-in document, and for an empty text, the
 * example creates a viewer, applies it and prints the view's outputs: id, category, size, element format and whether
 * the viewer's fallback made it (the preview, the pan or a gray view of the cube, which carry no id). Each document
 * is then exported with a view exporter into the output folder: a TIFF per image output, a ".csv" file per channel of
 * each data output. A plug-in that does not fit the cube (its band window, its reference spectrum) is refused with the
 * reason, which the example prints ("refused: ...") and goes on.
 */
#include <vurex.h>

#include "expect.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const format_names[] = {"none", "uint8", "uint16", "uint32", "float"};

/* The whole file as a zero-terminated text the caller frees; NULL when it cannot be read. */
static char* read_text(const char* path)
{
    FILE* file = fopen(path, "rb");
    char* text = NULL;
    long size = 0;
    if (file == NULL) {
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        text = malloc((size_t)size + 1);
        if (text != NULL && fread(text, 1, (size_t)size, file) != (size_t)size) {
            free(text);
            text = NULL;
        }
    }
    fclose(file);
    if (text != NULL) {
        text[size] = '\0';
    }
    return text;
}

/* Image outputs resampled to the pan's resolution (a measurement without pan keeps the cube's). */
static vurex_viewer_settings_t viewer_settings(const char* document)
{
    vurex_viewer_settings_t settings;
    memset(&settings, 0, sizeof settings);
    settings.userplugin = document;
    settings.pan_scale = 1.0;
    settings.pan_sharpening_interpolation_type = 1; /* linear */
    settings.pan_sharpening_algorithm = 0;          /* Noop: resampling only */
    settings.complete = 1;                          /* hidden outputs too */
    settings.blend_opacity = 1.0;
    return settings;
}

/* Prints each output of the view. */
static void print_view(int view)
{
    int count = 0;
    int i;
    vurex_view_data_t* output = vurex_view_data_allocate();
    if (output == NULL ||
        !expect(vurex_view_get_data_count(view, &count), VUREX_STATUS_OK, "vurex_view_get_data_count")) {
        vurex_view_data_free(output);
        return;
    }
    printf("  %d output%s\n", count, count == 1 ? "" : "s");
    for (i = 0; i < count; ++i) {
        int format;
        if (!expect(vurex_view_get_data(view, i, output), VUREX_STATUS_OK, "vurex_view_get_data")) {
            continue;
        }
        format = output->data.format >= 0 && output->data.format <= VUREX_IMBUFFER_FORMAT_FLOAT ? output->data.format
                                                                                                : 0;
        printf("    [%d] id \"%s\", %s output%s, %d x %d x %u %s%s\n", i, output->id,
               output->category == 0 ? "image" : "data", output->show ? "" : " (hidden)", output->data.width,
               output->data.height, (unsigned)output->data.channels, format_names[format],
               output->id[0] == '\0' ? ", made by the fallback" : "");
        if (output->data.raw == NULL) {
            printf("      (no data)\n");
        }
    }
    vurex_view_data_free(output);
}

/* A viewer on `document` applied to the measurement. */
static void show(int mesu, const char* name, const char* document)
{
    int viewer = 0;
    int view = 0;
    printf("Viewer with %s:\n", name);
    if (!expect(vurex_viewer_create(&viewer, viewer_settings(document)), VUREX_STATUS_OK, "vurex_viewer_create")) {
        return;
    }
    if (vurex_viewer_apply(viewer, mesu, &view) == VUREX_STATUS_OK) {
        print_view(view);
    } else {
        printf("  refused: %s\n", vurex_get_last_error_msg());
    }
    expect(vurex_view_free(&view), VUREX_STATUS_OK, "vurex_view_free");
    expect(vurex_viewer_free(&viewer), VUREX_STATUS_OK, "vurex_viewer_free");
}

/* The views of `document` written into `folder`. */
static void export_views(int mesu, const char* document, const char* folder)
{
    vurex_export_general_settings_t general;
    vurex_export_view_settings_t settings;
    int exporter = 0;
    memset(&general, 0, sizeof general);
    snprintf(general.export_dir, sizeof general.export_dir, "%s", folder);
    snprintf(general.channel_selection, sizeof general.channel_selection, "%s", "all");
    general.spectra_multiplier = 1;
    general.pan_scale = 1.0;
    general.pan_sharpening_interpolation_type = 1;
    general.blend_opacity = 1.0;
    settings.userplugin = document;
    if (!expect(vurex_exporter_create_view(&exporter, general, settings), VUREX_STATUS_OK,
                "vurex_exporter_create_view")) {
        return;
    }
    if (vurex_exporter_apply(exporter, mesu) == VUREX_STATUS_OK) {
        printf("  exported into %s\n", folder);
    } else {
        printf("  export refused: %s\n", vurex_get_last_error_msg());
    }
    expect(vurex_exporter_free(&exporter), VUREX_STATUS_OK, "vurex_exporter_free");
}

int main(int argc, char** argv)
{
    int mesu = 0;
    int i;
    if (argc < 3) {
        fprintf(stderr, "usage: %s <measurement file> <output folder> [<user plug-in document> ...]\n", argv[0]);
        return 2;
    }
    if (!expect(vurex_init("", VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK, "vurex_init")) {
        return 1;
    }
    if (!expect(vurex_measurement_load(argv[1], &mesu), VUREX_STATUS_OK, "vurex_measurement_load")) {
        vurex_shutdown();
        return 1;
    }
    printf("Measurement %s\n", argv[1]);
    for (i = 3; i < argc; ++i) {
        char* document = read_text(argv[i]);
        if (document == NULL) {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        show(mesu, argv[i], document);
        export_views(mesu, document, argv[2]);
        free(document);
    }
    /* No plug-in: the measurement's preview, else its pan, else the gray view of its cube. */
    show(mesu, "an empty text", "");
    expect(vurex_measurement_free(&mesu), VUREX_STATUS_OK, "vurex_measurement_free");
    expect(vurex_shutdown(), VUREX_STATUS_OK, "vurex_shutdown");
    printf("%s\n", failures == 0 ? "Viewer example finished." : "Viewer example FAILED.");
    return failures == 0 ? 0 : 1;
}

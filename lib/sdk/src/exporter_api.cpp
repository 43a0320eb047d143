// The exporter family of the C interface: create a TIFF, ENVI, cube or view exporter from its settings records, export
// a measurement through it, ask for and wait on its queue, release it. All kinds share one handle registry.

#include <vurex.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <halvex/common/range_selection.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/tiff_exporter.hpp>
#include <halvex/processing/view_exporter.hpp>

#include "call_frame.hpp"
#include "export_settings_records.hpp"
#include "registries.hpp"

namespace {

using namespace halvex::sdk;

/// Builds an exporter with `make` and stores it under a new handle, holding the registry's lock throughout, so
/// creations are serialised and a failed one issues no handle. `make` calls nothing of the C interface.
template <class Make>
int create_exporter(Frame& frame, int* o_pExporter, Make&& make)
{
    frame.require(o_pExporter, "o_pExporter");
    store_built(_exporterVault, o_pExporter, std::forward<Make>(make));
    return VUREX_STATUS_OK;
}

/// Why `exporter` stored nothing. The cube exporter keeps a target that exists when overwriting is off; an ENVI or
/// TIFF exporter stores nothing only when its channel selection picks no channel and nothing else is asked for.
halvex::wmessage not_exported_reason(const halvex::processing::SingleExporter& exporter)
{
    if (dynamic_cast<const halvex::processing::CubeExporter*>(&exporter) != nullptr) {
        return halvex::translate("Failed to export file");
    }
    return halvex::translate_replacing("Nothing was exported: the channel selection '" +
                                       exporter.get_general_settings()->get_channel_selection()->string() +
                                       "' picks no channel of the measurement.");
}

}  // namespace

extern "C" {

int vurex_exporter_create_cube(int* o_pExporter, vurex_export_general_settings_t i_general,
                               vurex_export_cube_settings_t i_settings) noexcept
{
    return call_frame("vurex_exporter_create_cube", [&](Frame& frame) {
        return create_exporter(frame, o_pExporter, [&] {
            return std::make_shared<halvex::processing::CubeExporter>(get_general_settings(i_general),
                                                                      cube_settings(i_settings));
        });
    });
}

int vurex_exporter_create_view(int* o_pExporter, vurex_export_general_settings_t i_general,
                               vurex_export_view_settings_t i_settings) noexcept
{
    return call_frame("vurex_exporter_create_view", [&](Frame& frame) {
        frame.require(o_pExporter, "o_pExporter");
        *o_pExporter = 0;
        if (i_settings.userplugin == nullptr) {
            // Reported as an unhandled failure naming the function; no text is read from the pointer.
            throw std::invalid_argument("no user plug-in text");
        }
        auto view_settings = std::make_shared<const halvex::processing::ViewExportSettings>(i_settings.userplugin);
        return create_exporter(frame, o_pExporter, [&] {
            return std::make_shared<halvex::processing::ViewExporter>(get_general_settings(i_general), view_settings);
        });
    });
}

int vurex_exporter_create_envi(int* o_pExporter, vurex_export_general_settings_t i_general) noexcept
{
    return call_frame("vurex_exporter_create_envi", [&](Frame& frame) {
        return create_exporter(frame, o_pExporter, [&] {
            return std::make_shared<halvex::processing::EnviExporter>(
                get_general_settings(i_general), std::make_shared<const halvex::processing::EnviExportSettings>());
        });
    });
}

int vurex_exporter_create_tiff(int* o_pExporter, vurex_export_general_settings_t i_general,
                               vurex_export_tiff_settings_t i_settings) noexcept
{
    return call_frame("vurex_exporter_create_tiff", [&](Frame& frame) {
        return create_exporter(frame, o_pExporter, [&] {
            return std::make_shared<halvex::processing::TiffExporter>(get_general_settings(i_general),
                                                                      tiff_settings(i_settings));
        });
    });
}

int vurex_exporter_apply(int i_exporter, int i_mesu) noexcept
{
    return call_frame("vurex_exporter_apply", [&](Frame& frame) {
        frame.require(i_exporter, "i_exporter");
        frame.require(i_mesu, "i_mesu");
        const auto exporter = lookup(_exporterVault, i_exporter);  // never both registries at once
        auto measurement = lookup(_mesuVault, i_mesu);
        if (!exporter->apply(std::move(measurement))) {
            return frame.report(VUREX_STATUS_NOT_STORED, not_exported_reason(*exporter));
        }
        return static_cast<int>(VUREX_STATUS_OK);
    });
}

int vurex_exporter_flush(int i_exporter) noexcept
{
    return call_frame("vurex_exporter_flush", [&](Frame& frame) {
        frame.require(i_exporter, "i_exporter");
        lookup(_exporterVault, i_exporter)->flush();
        return VUREX_STATUS_OK;
    });
}

int vurex_exporter_get_queue_used(int i_exporter, int* o_count) noexcept
{
    return call_frame("vurex_exporter_get_queue_used", [&](Frame& frame) {
        frame.require(i_exporter, "i_exporter");
        frame.require(o_count, "o_count");
        // The low 32 bits, as the record's int carries them.
        *o_count = static_cast<int>(lookup(_exporterVault, i_exporter)->get_queue_used());
        return VUREX_STATUS_OK;
    });
}

int vurex_exporter_free(int* io_pExporter) noexcept
{
    return call_frame("vurex_exporter_free", [&](Frame& frame) {
        frame.require(io_pExporter, "io_pExporter");
        // A cube exporter's destructor flushes and closes its session files under the registry's lock; it calls
        // nothing of the C interface.
        release(_exporterVault, io_pExporter);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"

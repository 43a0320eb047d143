// The viewer and view family of the C interface: create a viewer from its settings record, apply it to a
// measurement, read the outputs of the resulting view, release both.

#include <vurex.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/processing/viewer_settings.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {

using namespace halvex::sdk;
using halvex::processing::ViewerSettings;

/// Describes `data` in `buffer` when it is one of the four element types; false otherwise.
template <typename T>
bool describe(const halvex::data::IGenericData& data, vurex_imbuffer_format_t format, vurex_imbuffer_t& buffer)
{
    const auto* typed = dynamic_cast<const halvex::data::GenericData<const T>*>(&data);
    if (typed == nullptr) {
        return false;
    }
    const std::uint64_t* size = typed->size();  // columns, rows, channels
    buffer.raw = typed->memory()->get_const();
    buffer.bytes = static_cast<int>(sizeof(T));
    buffer.length = static_cast<int>(typed->length() * sizeof(T));
    buffer.width = static_cast<int>(size[0]);
    buffer.height = static_cast<int>(size[1]);
    buffer.channels = static_cast<std::uint16_t>(size[2]);
    buffer.format = format;
    buffer.wavelength = nullptr;
    return true;
}

/// The buffer record of an output's data; all zero for no data or another element type, so that no address of an
/// earlier output stays behind.
vurex_imbuffer_t buffer_of(const std::shared_ptr<const halvex::data::IGenericData>& data)
{
    vurex_imbuffer_t buffer{};
    if (data && !describe<std::uint8_t>(*data, VUREX_IMBUFFER_FORMAT_UINT8, buffer) &&
        !describe<std::uint16_t>(*data, VUREX_IMBUFFER_FORMAT_UINT16, buffer) &&
        !describe<std::uint32_t>(*data, VUREX_IMBUFFER_FORMAT_UINT32, buffer) &&
        !describe<float>(*data, VUREX_IMBUFFER_FORMAT_FLOAT, buffer)) {
        buffer = vurex_imbuffer_t{};
    }
    return buffer;
}

}  // namespace

extern "C" {

int vurex_viewer_create(int* o_pViewer, vurex_viewer_settings_t i_settings) noexcept
{
    return call_frame("vurex_viewer_create", [&](Frame& frame) {
        frame.require(o_pViewer, "o_pViewer");
        *o_pViewer = 0;
        if (i_settings.userplugin == nullptr) {
            // Reported as an unhandled failure naming the function; no text is read from the pointer.
            throw std::invalid_argument("no user plug-in text");
        }
        const auto settings = std::make_shared<const ViewerSettings>(
            std::string(i_settings.userplugin), i_settings.pan_scale,
            static_cast<ViewerSettings::InterpolationType>(
                static_cast<std::uint8_t>(i_settings.pan_sharpening_interpolation_type)),
            static_cast<ViewerSettings::Algorithm>(static_cast<std::uint8_t>(i_settings.pan_sharpening_algorithm)),
            i_settings.pre_pan_sharpen_cube != 0, i_settings.complete != 0, i_settings.blend_opacity);
        store_built(_viewerVault, o_pViewer, [&] { return std::make_shared<halvex::processing::Viewer>(settings); });
        return VUREX_STATUS_OK;
    });
}

int vurex_viewer_apply(int i_viewer, int i_mesu, int* o_pView) noexcept
{
    return call_frame("vurex_viewer_apply", [&](Frame& frame) {
        frame.require(i_viewer, "i_viewer");
        frame.require(i_mesu, "i_mesu");
        frame.require(o_pView, "o_pView");
        *o_pView = 0;
        const auto viewer = lookup(_viewerVault, i_viewer);  // never two registries at once
        auto measurement = lookup(_mesuVault, i_mesu);
        // Evaluated with no registry locked: a long evaluation must not stall every other viewer and view call.
        // The viewer runs one evaluation at a time itself.
        auto view = viewer->apply(std::move(measurement));
        *o_pView = store(_viewVault, std::move(view));
        return VUREX_STATUS_OK;
    });
}

int vurex_viewer_free(int* io_pViewer) noexcept
{
    return call_frame("vurex_viewer_free", [&](Frame& frame) {
        frame.require(io_pViewer, "io_pViewer");
        release(_viewerVault, io_pViewer);
        return VUREX_STATUS_OK;
    });
}

int vurex_view_get_data_count(int i_view, int* o_count) noexcept
{
    return call_frame("vurex_view_get_data_count", [&](Frame& frame) {
        frame.require(i_view, "i_view");
        frame.require(o_count, "o_count");
        *o_count = static_cast<int>(use(_viewVault).get_accessor()->get(i_view).size());
        return VUREX_STATUS_OK;
    });
}

int vurex_view_get_data(int i_view, int i_index, vurex_view_data_t* o_data) noexcept
{
    return call_frame("vurex_view_get_data", [&](Frame& frame) {
        frame.require(i_view, "i_view");
        frame.require(o_data, "o_data");
        // A negative index compares as too large; the checked access reports it as an unhandled failure.
        const halvex::userplugin::output_t output =
            lookup(_viewVault, i_view).at(static_cast<std::size_t>(static_cast<unsigned int>(i_index)));
        o_data->category = output.kind;
        o_data->show = output.show ? 1 : 0;
        copy_c_text(o_data->id, output.id);
        o_data->data = buffer_of(output.data);
        return VUREX_STATUS_OK;
    });
}

int vurex_view_free(int* io_pView) noexcept
{
    return call_frame("vurex_view_free", [&](Frame& frame) {
        frame.require(io_pView, "io_pView");
        release(_viewVault, io_pView);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"

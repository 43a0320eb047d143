/*
 * Evaluates a plug-in on a measurement's cube and stores what it returns: float data as text
 * files, images after pan-sharpening as TIFF files, and the pan on request. Both public apply
 * overloads only settle the target folder and meet in pimpl::apply. There the inputs are gathered,
 * the cube is sharpened first if the settings ask for it, the plug-in runs, and its outputs are
 * written in their order, with the pan files last unless an image output already delivered one.
 * The plug-in and the mutex that serialises its use live in the pimpl.
 */
#include <halvex/processing/view_exporter.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/processing/exif_export.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "export_conventions.hpp"
#include "view_csv.hpp"
#include "view_inputs.hpp"

namespace halvex::processing {

struct ViewExporter::pimpl {
    userplugin::Userplugin<unsigned char> plugin;
    std::shared_ptr<const ViewExportSettings> settings;
    // The plug-in's node caches belong to the exporter: one export at a time.
    std::mutex mutex;

    // Members are initialised in declaration order, so `plugin` reads the string before
    // `view_settings` is moved into `settings`. Declaring `settings` first would leave a null
    // pointer to read from.
    explicit pimpl(std::shared_ptr<const ViewExportSettings> view_settings)
        : plugin(view_settings->get_plugin_string()), settings(std::move(view_settings))
    {
    }

    bool apply(const std::shared_ptr<data::Measurement>& measurement, const GeneralExportSettings& general,
               const std::filesystem::path& target);
    static void write_view(const std::shared_ptr<const data::Measurement>& measurement, const std::string& path,
                           const data::IGenericData* image, double pan_factor);
    std::string view_name(const std::string& id) const;
};

namespace {
// Guards the unchecked float cast in write_view_data. Null gives false, because a dynamic_cast of
// null is null.
bool is_float_buffer(const data::IGenericData* data)
{
    return dynamic_cast<const data::GenericData<float>*>(data) != nullptr ||
           dynamic_cast<const data::GenericData<const float>*>(data) != nullptr;
}
}  // namespace

void ViewExporter::pimpl::write_view(const std::shared_ptr<const data::Measurement>& measurement,
                                     const std::string& path, const data::IGenericData* image, double pan_factor)
{
    const std::string file_name = path + ".tiff";
    bool written = false;
    bool typed = false;
    // Called once per supported element type below. The call whose type matches writes the file;
    // the others return early.
    auto write = [&]<typename T>() {
        // The pan-sharpening may hand its pan on as a writable buffer; the writer only reads it.
        const data::IGenericData* item = dynamic_cast<const data::GenericData<const T>*>(image);
        if (item == nullptr) {
            item = dynamic_cast<const data::GenericData<T>*>(image);
        }
        if (item == nullptr || typed) {
            return;
        }
        // Kept apart from `written` so that an unsupported type and a failed write end in
        // different exceptions.
        typed = true;
        const std::uint64_t* size = item->size();  // columns, rows, channels
        // Has to come before the cast to 8 bits below, where 256 channels would wrap to 0.
        detail::check_tiff_channel_count(size[2]);
        written = writeTiffExif(measurement, file_name, item->get_const_anonymous(),
                                static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1]),
                                static_cast<std::uint8_t>(size[2]), static_cast<std::uint8_t>(sizeof(T)),
                                detail::sample_format_code<T>(), {}, true, false, pan_factor, nullptr, 0, 0, 0, 0);
    };
    write.template operator()<std::uint8_t>();
    write.template operator()<std::uint16_t>();
    write.template operator()<std::uint32_t>();
    write.template operator()<float>();
    // A null image also ends here, as it matches none of the types.
    if (!typed) {
        throw common::exception_invalid_argument(translate("Data type not supported or empty."), 1);
    }
    if (!written) {
        detail::throw_tiff_write_failure(file_name);
    }
}

std::string ViewExporter::pimpl::view_name(const std::string& id) const
{
    // An id equal to the plug-in's name adds nothing: name "leaf" with id "leaf" or an empty id
    // stays "leaf", with id "mask" it becomes "leaf_mask". If both are empty the result is empty
    // and the component check is skipped.
    std::string name = plugin.name();
    if (!id.empty() && id != name) {
        name += "_" + id;
    }
    // The schema keeps separators and ".." out of names and ids; a file name must never leave the folder.
    if (!name.empty()) {
        detail::check_file_name_component(name);
    }
    return name;
}

bool ViewExporter::pimpl::apply(const std::shared_ptr<data::Measurement>& measurement,
                                const GeneralExportSettings& general, const std::filesystem::path& target)
{
    // Held until the last file is written, so concurrent calls on one exporter run one after the
    // other.
    std::lock_guard lock(mutex);
    const std::string base_path = (target / detail::export_base_name(*measurement)).string();
    const auto algorithm = pansharpening::PanSharpeningAlgorithmFactory::generate(
        general.get_pan_sharpening_algorithm(), general.get_pan_sharpening_interpolation_type());

    const data::Measurement::data_map_t items = measurement->getData();
    const detail::ViewInputs inputs = detail::view_inputs(items, false);
    // A missing cube throws whatever the settings say; the permissive rule covers only the pan and
    // single outputs.
    if (inputs.cube == nullptr) {
        log_error(translate("Cube could not be processed."), "vurex_libs");
        throw common::exception_invalid_value(translate("invalid value exception"), 1);
    }
    const bool add_pan = general.get_add_pan();
    // If this call returns, the export goes on without a pan, and the rule is applied again after
    // the loop for the pan file that cannot be written.
    if (!inputs.pan && add_pan) {
        detail::apply_permissive_rule(general, "Missing panchromatic image.");
    }

    const bool pre = general.get_pre_pan_sharpen_cube();
    // Shares ownership with the cube item while pointing at the cube inside it, so no cube is
    // copied.
    std::shared_ptr<const data::Cube> cube(inputs.cube_item, inputs.cube);
    if (pre) {
        cube = detail::pre_pan_sharpened(*algorithm, inputs, general.get_pan_scale(), general.get_spectra_multiplier(),
                                         add_pan, general.get_blend_opacity());
    }
    const auto outputs = plugin.evaluate(cube.get());
    // Taken from the cube the plug-in evaluated, which may be the sharpened one.
    const auto wavelengths = detail::wavelengths_of(*cube);

    bool pan_written = false;
    for (const auto& output : outputs) {
        const std::string name = view_name(output.id);
        if (output.kind == userplugin::output_data) {
            if (!is_float_buffer(output.data.get())) {
                detail::apply_permissive_rule(general, "Could not save image data.");
                continue;
            }
            detail::write_view_data(base_path + name, output.id, *output.data);
        } else if (output.kind == userplugin::output_image) {
            const auto image = std::dynamic_pointer_cast<const data::GenericData<const unsigned char>>(output.data);
            // After sharpening the cube beforehand, the scale passed here is 0.0 so that it is not
            // applied a second time to the plug-in's image.
            const auto result = algorithm->sharp_and_select(
                wavelengths, general.get_channel_selection()->string(), image.get(), inputs.pan.get(),
                inputs.pan_ratio.get(), pre ? 0.0 : general.get_pan_scale(), general.get_spectra_multiplier(), add_pan,
                general.get_blend_opacity());
            // Several image outputs may each return a pan; the first one is written and the flag
            // keeps later ones from writing the same file again.
            if (!pan_written && add_pan && result.pan != nullptr) {
                write_view(measurement, base_path + "_pan", result.pan, result.pan_factor);
                pan_written = true;
            }
            // Skips this output only, provided the rule lets the export continue; a pan returned
            // with it has been written by then.
            if (result.cube == nullptr) {
                detail::apply_permissive_rule(general, "Could not save image view.");
                continue;
            }
            log_debug("Storing view at: \"" + base_path + "_" + name + ".tiff\"");
            // Kind 2 is passed over without a file; a kind that is neither this nor data nor image
            // stops the export.
            write_view(measurement, base_path + "_" + name, result.cube, result.pan_factor);
        } else if (output.kind != 2) {
            throw common::exception_implementation_error(to_wmsg("G609739"), 1);
        }
    }

    const std::string unavailable = "Panchromatic image output requested, but not available.";
    // Reached when no image output brought a pan along, for example with data outputs only. The
    // measurement's own pan is then written with factor 1.0.
    if (!pan_written && add_pan) {
        if (inputs.pan) {
            write_view(measurement, base_path + "_pan", inputs.pan.get(), 1.0);
        } else {
            detail::apply_permissive_rule(general, unavailable);
        }
    }
    // Independent of the "_pan" file: with both settings on, the same input pan can end up in two
    // files.
    if (general.get_add_fullres_pan()) {
        if (inputs.pan) {
            write_view(measurement, base_path + "_full_pan", inputs.pan.get(), 1.0);
        } else {
            detail::apply_permissive_rule(general, unavailable);
        }
    }
    // Failures leave as exceptions, so a return means the export ran to its end.
    return true;
}

ViewExporter::ViewExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                           const std::shared_ptr<const ViewExportSettings>& format)
    : SingleExporter(general), impl_(std::make_unique<pimpl>(format))
{
}

// Defined here because unique_ptr needs the complete pimpl to delete it.
ViewExporter::~ViewExporter() = default;

bool ViewExporter::apply(std::shared_ptr<data::Measurement> measurement) const
{
    const auto settings = get_general_settings();
    // The null pointer stands for "no path from the caller", leaving target_directory with the
    // settings alone.
    return impl_->apply(measurement, *settings, detail::target_directory(*settings, nullptr));
}

bool ViewExporter::apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const
{
    const auto settings = get_general_settings();
    // `path` is a by-value parameter, so its address is valid for the duration of this call.
    return impl_->apply(measurement, *settings, detail::target_directory(*settings, &path));
}

std::shared_ptr<const ViewExportSettings> ViewExporter::get_format_settings() const
{
    return impl_->settings;
}

}  // namespace halvex::processing

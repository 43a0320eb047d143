/*
 * Exports one measurement as TIFF. Both apply overloads only settle the target folder, from the
 * settings or from a given path, and pass it to do_export. That runs the pan-sharpening step,
 * decides whether the full-resolution pan image goes along, and leaves the file itself to
 * TiffPageAssembly.
 */
#include <halvex/processing/tiff_exporter.hpp>

#include <string>
#include <utility>
#include <vector>

#include <halvex/data/measurement.hpp>

#include "export_conventions.hpp"
#include "tiff_page_assembly.hpp"

namespace halvex::processing {

struct TiffExporter::pimpl {
    std::shared_ptr<const TiffExportSettings> format;

    // Returns false when there is neither a cube nor a pan image to write, true once the page
    // assembly has returned.
    bool do_export(const std::shared_ptr<data::Measurement>& measurement, const GeneralExportSettings& settings,
                   const std::filesystem::path& target) const
    {
        const auto sharpened = detail::pan_sharpening_step(*measurement, settings, "Measurement is not processed");
        std::shared_ptr<const data::IGenericData> full_pan;
        if (settings.get_add_fullres_pan()) {
            if (sharpened.pan) {
                full_pan = sharpened.pan;
            } else {
                // If the rule returns, the export goes on without the pan image, and full_pan
                // stays null.
                detail::apply_permissive_rule(settings, "Adding panchromatic image requested but it is missing.");
            }
        }
        if (sharpened.result.cube == nullptr && full_pan == nullptr) {
            detail::warn_nothing_selected(settings, measurement->getName());
            return false;  // the page assembly would write no file
        }
        // The name gets no extension here; it is passed to the page assembly as a base.
        const std::string base = detail::export_base_name(*measurement) +
                                 detail::capture_mode_suffix(measurement->get_Mode());
        TiffPageAssembly(*format).write_tiff(measurement, target / base, sharpened.result.cube,
                                             sharpened.result.channel_names, sharpened.result.pan_factor,
                                             full_pan.get());
        return true;
    }
};

// Takes copies of both settings objects, so an export doesn't see changes made to them after
// construction.
TiffExporter::TiffExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                           const std::shared_ptr<const TiffExportSettings>& format)
    : SingleExporter(general), impl_(new pimpl{std::make_shared<const TiffExportSettings>(*format)})
{
}

TiffExporter::~TiffExporter() = default;

bool TiffExporter::apply(std::shared_ptr<data::Measurement> measurement) const
{
    const auto settings = get_general_settings();
    return impl_->do_export(measurement, *settings, detail::target_directory(*settings, nullptr));
}

bool TiffExporter::apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const
{
    const auto settings = get_general_settings();
    return impl_->do_export(measurement, *settings, detail::target_directory(*settings, &path));
}

std::shared_ptr<const TiffExportSettings> TiffExporter::get_format_settings() const
{
    // Hands out a fresh copy, not the object that the exports read.
    return std::make_shared<const TiffExportSettings>(*impl_->format);
}

}  // namespace halvex::processing

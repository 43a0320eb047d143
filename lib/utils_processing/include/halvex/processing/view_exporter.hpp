#pragma once
#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>
#include <halvex/processing/view_export_settings.hpp>

namespace halvex::processing {

/// Writes what a user plug-in computes from a processed measurement: each image output as a TIFF file, each data
/// output as one semicolon-separated text file per channel, and the pan image on request. Calls are serialised:
/// the plug-in's evaluation state belongs to the exporter.
class HALVEX_EXPORT ViewExporter : public SingleExporter {
public:
    /// Throws what loading the plug-in of `format` throws.
    ViewExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                 const std::shared_ptr<const ViewExportSettings>& format);
    ~ViewExporter() override;

    /// Throws exception_invalid_value for a measurement without processed cube; exception_invalid_state for a
    /// missing pan or an output that cannot be written unless permissive; exception_filesystem when a file is not
    /// written; what the pan-sharpening and the plug-in throw. Files written before a failure stay.
    bool apply(std::shared_ptr<data::Measurement> measurement) const override;
    bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const override;

    /// The settings themselves, not a copy.
    std::shared_ptr<const ViewExportSettings> get_format_settings() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing

#pragma once
#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>
#include <halvex/processing/tiff_export_settings.hpp>

namespace halvex::processing {

/// Writes a processed measurement as TIFF files with EXIF, GPS and XMP metadata, in the layout of its settings.
/// Keeps no state between calls: calls writing different files may run on several threads at once.
class HALVEX_EXPORT TiffExporter : public SingleExporter {
public:
    TiffExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                 const std::shared_ptr<const TiffExportSettings>& format);
    ~TiffExporter() override;

    /// Throws exception_invalid_argument for an unprocessed measurement, names that are no plain file names,
    /// images of other element types and more than 255 channels in one file; exception_invalid_state for a
    /// missing pan unless permissive; exception_filesystem when a file cannot be written in full.
    bool apply(std::shared_ptr<data::Measurement> measurement) const override;
    bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const override;

    /// A fresh copy of the TIFF settings on each call.
    std::shared_ptr<const TiffExportSettings> get_format_settings() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing

#pragma once
#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/envi_export_settings.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>

namespace halvex::processing {

/// Writes a processed measurement as ENVI files: a text header and the raw image, band-interleaved by pixel.
/// Keeps no state between calls: calls writing different files may run on several threads at once.
class HALVEX_EXPORT EnviExporter : public SingleExporter {
public:
    EnviExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                 const std::shared_ptr<const EnviExportSettings>& format);
    ~EnviExporter() override;

    /// Throws exception_invalid_argument for an unprocessed measurement, names that are no plain file names and
    /// images of other element types; exception_invalid_state for a missing pan unless permissive;
    /// exception_filesystem when a file cannot be written.
    bool apply(std::shared_ptr<data::Measurement> measurement) const override;
    bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const override;

    std::shared_ptr<const EnviExportSettings> get_format_settings() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing

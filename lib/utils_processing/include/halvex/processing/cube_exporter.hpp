#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/cube_export_settings.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>

namespace halvex::processing {

/// Stores measurements as they come, with their calibration and references: appended to session files (one per
/// recording run, split by size and by changed references or exposure), or each as a measurement file with a
/// "Calibration" folder beside it. Thread-safe: session-file writing takes one measurement at a time.
class HALVEX_EXPORT CubeExporter : public SingleExporter {
public:
    CubeExporter(const std::shared_ptr<const GeneralExportSettings>& general,
                 const std::shared_ptr<const CubeExportSettings>& format);
    /// Flushes the open session file, then waits for the files being closed in the background.
    ~CubeExporter() override;

    /// False, with a warning, for a null measurement, during destruction, when the session file's queue refused
    /// the measurement, when the first target file exists and is skipped (permissive, no overwriting), and when an
    /// existing measurement file is kept. Throws exception_filesystem for a target that exists (not permissive) and
    /// for calibration files that cannot be written, exception_file_not_found for a missing calibration of a
    /// measurement file, exception_invalid_argument for names that are no plain file names,
    /// exception_invalid_value for an operating mode without name when the info file is on.
    bool apply(std::shared_ptr<data::Measurement> measurement) const override;
    bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const override;
    /// Measurements queued in the open session file; 0 in measurement-file mode.
    std::uint64_t get_queue_used() const override;
    /// Waits until the open session file has stored what is queued.
    void flush() override;

    std::shared_ptr<const CubeExportSettings> get_format_settings() const;
    /// Offers a measurement, usually the processed form of one exported before, as the open session file's
    /// thumbnail; ignored when it does not belong to the open file or a thumbnail is set already.
    void notify_thumbnail(std::shared_ptr<data::Measurement> measurement) const;

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing

#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/processing/general_export_settings.hpp>

namespace halvex::processing {

/// Base of every exporter: writes processed measurements, one call at a time per measurement, under the export
/// directory of its general settings.
class HALVEX_EXPORT SingleExporter {
public:
    /// Keeps a copy of `settings` of its own (not null).
    explicit SingleExporter(const std::shared_ptr<const GeneralExportSettings>& settings);
    virtual ~SingleExporter();
    SingleExporter(const SingleExporter&) = delete;
    SingleExporter& operator=(const SingleExporter&) = delete;

    /// Exports into the export directory. True on success; every failure is an exception.
    virtual bool apply(std::shared_ptr<data::Measurement> measurement) const = 0;
    /// Exports into the export directory joined with the parent of `path`; the file-name part is not used.
    virtual bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path) const = 0;
    /// Measurements waiting in the exporter's write queue; 0 for exporters that write at once.
    virtual std::uint64_t get_queue_used() const;
    /// Writes what is queued; nothing for exporters that write at once.
    virtual void flush();

    std::shared_ptr<const GeneralExportSettings> get_general_settings() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing

#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::factory {
/// The one place where a calibration is requested: every request loads its source completely, then the cache
/// hands out the live calibration of the same unique id if there is one, so each calibration exists once while
/// anyone holds it. The cache owns no calibration. Thread-safe: loads run in parallel; only the identity check is
/// serialised.
class HALVEX_EXPORT CalibrationCache {
public:
    /// The process-wide cache, created on the first call.
    static CalibrationCache& get_instance();

    /// The calibration of a factory directory ("init.daq" or "init.xml", optional "init.dac"). Throws
    /// exception_file_not_found for a missing directory or factory file, or the load's exception.
    std::shared_ptr<Calibration> get_Calibration(std::filesystem::path directory);
    /// The calibration file `unique_file_name` of the legacy layout, searched from `start_folder`. Throws
    /// exception_file_not_found "Factory context could not be located. ..." when it is not found.
    std::shared_ptr<Calibration> get_Calibration(std::string unique_file_name, std::filesystem::path start_folder);
    /// The calibration stored in a session file: the factory-file bytes (or plain XML text) and the optional
    /// stored delta. Throws the load's exception.
    std::shared_ptr<Calibration> get_Calibration(const std::string& calibration,
                                                 const std::optional<std::string>& delta);

    CalibrationCache(const CalibrationCache&) = delete;
    CalibrationCache& operator=(const CalibrationCache&) = delete;

    struct pimpl;

private:
    CalibrationCache();
    ~CalibrationCache();

    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::factory

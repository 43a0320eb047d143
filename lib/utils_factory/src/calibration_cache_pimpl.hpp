#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <halvex/factory/calibration_cache.hpp>

namespace halvex::factory {
/// The cache's map and its loaders. The loaders touch no shared state and may run on any number of threads; each
/// returns a new calibration that only the identity check may replace.
struct CalibrationCache::pimpl {
    /// "init_" and the 32 lower-case hexadecimal digits of the MD5 digest of `text`.
    static std::string get_calibration_hash(const std::string& text);
    /// The text of the attribute "annotation_key" of "/configuration"; empty when `text` is no XML or lacks it.
    static std::optional<std::string> get_annotation_key(const std::string& text);

    static std::shared_ptr<Calibration> load_from_factory_directory(const std::filesystem::path& directory);
    static std::shared_ptr<Calibration> load_from_directory_with_filename(const std::filesystem::path& directory,
                                                                          const std::string& base_name);
    static std::shared_ptr<Calibration> load_from_measurement_path_legacy(const std::string& unique_file_name,
                                                                          const std::filesystem::path& start_folder);
    static std::shared_ptr<Calibration> load_from_encrypted_string(const std::string& calibration,
                                                                   const std::optional<std::string>& delta);

    /// The live calibration of `loaded`'s unique id, else `loaded`, now registered.
    std::shared_ptr<Calibration> check_if_valid_in_cache(std::shared_ptr<Calibration> loaded);

    std::mutex mutex;  // guards `calibrations`; held for one look-up and update, never while loading
    std::map<std::string, std::weak_ptr<Calibration>> calibrations;  // by unique id; entries only expire
};
}  // namespace halvex::factory

/*
 * Lets callers that open the same calibration share one object. Each get_Calibration overload
 * loads a complete calibration without the lock, then passes it to check_if_valid_in_cache, which
 * answers with the live one of the same unique id or registers the new one. The map holds weak
 * pointers, so the cache itself keeps no calibration alive.
 */
#include <halvex/factory/calibration_cache.hpp>

#include <utility>

#include <halvex/common/log.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/md5.hpp>

#include "calibration_cache_pimpl.hpp"

namespace halvex::factory {
CalibrationCache::CalibrationCache() : impl_(std::make_unique<pimpl>())
{
    log_debug("Product Cache created");
}

CalibrationCache::~CalibrationCache() = default;

CalibrationCache& CalibrationCache::get_instance()
{
    static CalibrationCache instance;
    return instance;
}

std::shared_ptr<Calibration> CalibrationCache::get_Calibration(std::filesystem::path directory)
{
    return impl_->check_if_valid_in_cache(pimpl::load_from_factory_directory(directory));
}

std::shared_ptr<Calibration> CalibrationCache::get_Calibration(std::string unique_file_name,
                                                               std::filesystem::path start_folder)
{
    return impl_->check_if_valid_in_cache(pimpl::load_from_measurement_path_legacy(unique_file_name, start_folder));
}

std::shared_ptr<Calibration> CalibrationCache::get_Calibration(const std::string& calibration,
                                                               const std::optional<std::string>& delta)
{
    return impl_->check_if_valid_in_cache(pimpl::load_from_encrypted_string(calibration, delta));
}

std::string CalibrationCache::pimpl::get_calibration_hash(const std::string& text)
{
    // The loaders append ".daq" or ".xml" to this, so the same text from an encrypted and a plain
    // source has two ids.
    return "init_" + MD5(text).hexdigest();
}

std::shared_ptr<Calibration> CalibrationCache::pimpl::check_if_valid_in_cache(std::shared_ptr<Calibration> loaded)
{
    const std::string id = loaded->getUniqueId();
    std::shared_ptr<Calibration> live;
    {
        std::scoped_lock lock(mutex);
        // An unknown id gets an empty weak pointer here, and lock() gives null for it as for an
        // expired one, so both take the registration path. Look-up and update share one lock, so
        // of two threads loading the same id the second receives the first's object.
        auto& entry = calibrations[id];
        live = entry.lock();
        if (!live) {
            entry = loaded;
            return loaded;
        }
    }
    return live;  // `loaded` ends here, outside the lock: nothing else holds it
}
}  // namespace halvex::factory

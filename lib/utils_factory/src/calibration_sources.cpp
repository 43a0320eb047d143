// The loaders of the calibration cache: a factory directory, the legacy layout beside measurements, and the stored
// forms a session file carries. Each returns a new calibration; none touches the cache's map.
#include <cstdint>
#include <utility>

#include <pugixml.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/regular_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/calib_file_path.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/factory_file.hpp>
#include <halvex/factory/symmetric_encryption.hpp>

#include "calibration_cache_pimpl.hpp"

namespace halvex::factory {
namespace {
const std::string logger_name = "vurex_libs";

// Far above any real calibration document, far below what would exhaust memory.
constexpr std::uintmax_t max_calibration_file_bytes = std::uintmax_t{256} << 20;

// The whole file as bytes. The directory comes from outside: a pipe must not block the load (and with it every
// other calibration call waiting for the directory), nor a link to a device grow memory without end.
std::string read_whole_file(const std::filesystem::path& path)
{
    return common::read_regular_file_or_throw(path, max_calibration_file_bytes, "Calibration file");
}

// Logs "Could not load calibration" with the exception being handled; the caller rethrows it unchanged.
void log_load_failure()
{
    common::exception_handler(translate("Could not load calibration"), common::level::error, false, logger_name);
}
}  // namespace

std::optional<std::string> CalibrationCache::pimpl::get_annotation_key(const std::string& text)
{
    pugi::xml_document document;
    if (!document.load_string(text.c_str())) {
        return std::nullopt;
    }
    const pugi::xml_attribute key = document.select_node("/configuration").node().attribute("annotation_key");
    if (!key) {
        return std::nullopt;
    }
    return std::string(key.value());
}

std::shared_ptr<Calibration>
CalibrationCache::pimpl::load_from_directory_with_filename(const std::filesystem::path& directory,
                                                           const std::string& base_name)
{
    log_debug("calibration::discover calibration from directory");
    if (!std::filesystem::exists(directory)) {
        throw common::exception_file_not_found(translate("Directory could not be located."), 1);
    }
    const std::string daq_name = base_name + ".daq";
    const std::string xml_name = base_name + ".xml";
    const bool has_daq = std::filesystem::exists(directory / daq_name);
    const bool has_xml = std::filesystem::exists(directory / xml_name);
    const bool has_dac = std::filesystem::exists(directory / (base_name + ".dac"));
    if (has_daq && has_xml) {
        log_warning(translate("Multiple calibrations detected. Selecting 'init.daq'"), logger_name);
    } else if (!has_daq && !has_xml) {
        throw common::exception_file_not_found(translate("Factory file not found."), 1);
    }

    log_debug("calibration::opening file(s)");
    // Each file is read once and its bytes both decrypted and kept, so the stored forms are always those of the
    // text the calibration was made from, even when a file is replaced during the load.
    std::string stored_calibration;
    std::string calibration_text;
    if (has_daq) {
        stored_calibration = read_whole_file(directory / daq_name);
        calibration_text = decrypt_string(stored_calibration);
    } else {
        calibration_text = read_whole_file(directory / xml_name);
    }

    const auto annotation_key = get_annotation_key(calibration_text);
    std::optional<std::string> stored_delta;
    std::optional<std::string> delta_text;
    if (has_dac && annotation_key) {
        log_info(translate("Loading delta file."), logger_name);
        std::string delta_bytes = read_whole_file(directory / (base_name + ".dac"));
        delta_text = decrypt_annotation_blob(delta_bytes, *annotation_key);
        stored_delta = std::move(delta_bytes);
    }

    log_debug("calibration::verify checksum");
    const std::string unique_id = get_calibration_hash(calibration_text + delta_text.value_or(std::string())) +
                                  (has_daq ? ".daq" : ".xml");
    return std::make_shared<Calibration>(calibration_text, stored_calibration, unique_id,
                                         directory / (has_daq ? daq_name : xml_name), true, std::move(stored_delta),
                                         std::move(delta_text));
}

std::shared_ptr<Calibration>
CalibrationCache::pimpl::load_from_factory_directory(const std::filesystem::path& directory)
{
    if (!std::filesystem::exists(directory)) {
        throw common::exception_file_not_found(translate("Factory directory could not be located."), 1);
    }
    try {
        return load_from_directory_with_filename(directory, "init");
    } catch (const std::exception&) {
        log_load_failure();
        throw;
    }
}

std::shared_ptr<Calibration>
CalibrationCache::pimpl::load_from_measurement_path_legacy(const std::string& unique_file_name,
                                                           const std::filesystem::path& start_folder)
{
    std::filesystem::path file;
    try {
        file = data::find_calib_file_path(unique_file_name, start_folder);
    } catch (const std::filesystem::filesystem_error& error) {
        log_debug(wformat(translate("Could not locate factory file '{1}' from directory '{2}'!")) %
                      to_wstr_replacing(error.path1().string()) % to_wstr_replacing(error.path2().string()),
                  logger_name);
        throw common::exception_file_not_found(
            translate("Factory context could not be located. Missing \"Calibration\" directory?"), 1);
    }
    try {
        // find_calib_file_path accepts only "init_<32 digits>.daq" or ".xml": the base name drops the extension.
        return load_from_directory_with_filename(file.parent_path(),
                                                 unique_file_name.substr(0, unique_file_name.size() - 4));
    } catch (const std::exception&) {
        log_load_failure();
        throw;
    }
}

std::shared_ptr<Calibration>
CalibrationCache::pimpl::load_from_encrypted_string(const std::string& calibration,
                                                    const std::optional<std::string>& delta)
{
    try {
        std::string calibration_text = decrypt_string(calibration);
        const bool encrypted = !calibration_text.empty();
        if (!encrypted) {
            log_warning(translate("Using debug-mode factory calibration."), logger_name);
            calibration_text = calibration;
        }
        const auto annotation_key = get_annotation_key(calibration_text);
        std::optional<std::string> delta_text;
        if (delta && annotation_key) {
            log_info(translate("Loading delta file."), logger_name);
            delta_text = decrypt_annotation_blob(*delta, *annotation_key);
        }
        const std::string unique_id = get_calibration_hash(calibration_text + delta_text.value_or(std::string())) +
                                      (encrypted ? ".daq" : ".xml");
        if (encrypted) {
            return std::make_shared<Calibration>(calibration_text, calibration, unique_id,
                                                 std::filesystem::path(unique_id), true, delta, std::move(delta_text));
        }
        return std::make_shared<Calibration>(calibration_text, std::string(), unique_id,
                                             std::filesystem::path(unique_id), true, std::string(),
                                             std::move(delta_text));
    } catch (const std::exception&) {
        log_load_failure();
        throw;
    }
}
}  // namespace halvex::factory

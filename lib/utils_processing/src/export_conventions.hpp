#pragma once
// What the TIFF and ENVI exporters share: the target directory, the base name and capture-mode suffix, the
// wavelength text of a channel name, the pan-sharpening step and the permissive rule.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>
#include <halvex/processing/general_export_settings.hpp>

namespace halvex::processing::detail {

/// The export directory, joined with the parent of `path` when given; created with its parents when missing.
std::filesystem::path target_directory(const GeneralExportSettings& settings, const std::filesystem::path* path);

/// Throws exception_invalid_argument unless `name` is one plain file name: a name taken from measurement data
/// must not lead out of the target directory. Stricter than `data::is_plain_file_name`: it also refuses '\\' and
/// ".." anywhere in the name, so it stays apart from that check.
void check_file_name_component(const std::string& name);

/// The measurement's name, or the session file's cleaned name with it for a measurement read from a session file.
std::string export_base_name(const data::Measurement& measurement);

/// "_raw", "_ds", "_ref", "_sprad", or nothing, by the capture mode of the cube.
std::string capture_mode_suffix(data::CaptureMode::CaptureMode mode);

/// The wavelength a channel name stands for in the exported metadata: "0" for "PAN", else the name without its
/// "nm".
std::string wavelength_text(const std::string& channel_name);

/// Fails with exception_invalid_state `message_id` unless the settings are permissive; then logs it as an error.
void apply_permissive_rule(const GeneralExportSettings& settings, const std::string& message_id);

/// Logs that the export of `measurement_name` writes no file: the channel selection picks no channel and nothing
/// else is asked for. The caller then reports that nothing was stored.
void warn_nothing_selected(const GeneralExportSettings& settings, const std::string& measurement_name);

/// A time as UTC calendar time and the nanoseconds below its whole second (never negative, also before 1970).
struct UtcTime {
    std::tm calendar;
    std::int64_t below_second_ns;
};

/// `ns_since_epoch` as UTC; reentrant, exporters run on several threads.
UtcTime utc_time(std::int64_t ns_since_epoch);

/// The image to write, as the pan-sharpening algorithm returns it for a measurement.
struct SharpenedImage {
    std::shared_ptr<const data::IData> cube_item;   ///< keeps the input cube alive
    std::shared_ptr<const data::IGenericData> pan;  ///< the pan image found, or null
    pansharpening::IPanSharpeningAlgorithm::return_t result;
};

/// Runs the pan-sharpening of the settings on the measurement's cube. `not_processed` is the exporter's text for
/// a measurement without cube.
SharpenedImage pan_sharpening_step(const data::Measurement& measurement, const GeneralExportSettings& settings,
                                   const std::string& not_processed);

}  // namespace halvex::processing::detail

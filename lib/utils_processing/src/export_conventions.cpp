/*
 * Turns a measurement and the export settings into a target folder, a base name, metadata texts
 * and the image to write. Names that could leave the target folder are refused with an exception,
 * not repaired. The pan-sharpening step picks cube, pan and ratio out of the measurement, runs the
 * configured algorithm on them and returns its result together with the items it came from. A
 * missing pan goes through the permissive rule: strict settings stop with an exception, permissive
 * ones log and go on. Nothing is remembered between calls.
 */
#include "export_conventions.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_kinds.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/user_paths.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>

namespace halvex::processing::detail {

namespace {
// Below this pan scale no algorithm but Noop needs a pan.
constexpr double pan_needed_scale = 0.0001;

/// The first element of a non-empty item `name`, or null.
std::shared_ptr<const data::IData> first_element(const data::Measurement::data_map_t& items, const std::string& name)
{
    // An item name may be present with an empty list, so both cases are tested before front(),
    // which is undefined on an empty container.
    const auto found = items.find(name);
    if (found == items.end() || found->second.empty()) {
        return nullptr;
    }
    return found->second.front();
}
}  // namespace

std::filesystem::path target_directory(const GeneralExportSettings& settings, const std::filesystem::path* path)
{
    std::filesystem::path target = settings.get_export_dir();
    // Only the parent of `path` counts: "sub/cube.tif" under "/out" gives "/out/sub". By the rules
    // of operator/=, an absolute parent replaces the export directory instead of extending it.
    if (path != nullptr) {
        target /= path->parent_path();
    }
    // An export folder that cannot be made (a file in its place, no permission) is a clear failure naming it.
    std::error_code error;
    if (!std::filesystem::is_directory(target, error)) {
        std::filesystem::create_directories(target, error);
        // The folder is tested again because the outcome counts, not the return of
        // create_directories. If no error was reported and there is still no folder, `error` is
        // empty and the message falls back to its fixed text.
        if (error || !std::filesystem::is_directory(target)) {
            throw common::exception_filesystem(
                to_wmsg("Could not create the export folder '" + target.string() +
                        "': " + (error ? error.message() : std::string("it is no directory")) + "."),
                1);
        }
    }
    return target;
}

void check_file_name_component(const std::string& name)
{
    // A NUL byte is refused because system calls take the path as a C string and would stop there,
    // opening another file than the one checked. An empty name would leave only the folder.
    if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        throw common::exception_invalid_argument("export name \"" + name + "\" is not a plain file name", 1);
    }
}

std::string export_base_name(const data::Measurement& measurement)
{
    check_file_name_component(measurement.getName());
    const std::filesystem::path folder = measurement.getContainingFolderPath();
    if (!folder.empty() && common::is_session_file(folder)) {
        // The raw name was checked above, but this one is also built from the session file's path,
        // so the combined result is checked again before it is used.
        const std::string base = common::produce_clean_measurement_name(folder, measurement.getName());
        check_file_name_component(base);
        return base;
    }
    return measurement.getName();
}

std::string capture_mode_suffix(data::CaptureMode::CaptureMode mode)
{
    switch (mode) {
    case data::CaptureMode::Cube_Raw: return "_raw";
    case data::CaptureMode::Cube_DarkSubtract: return "_ds";
    case data::CaptureMode::Cube_Reflectance: return "_ref";
    case data::CaptureMode::Cube_SpectralRadiance: return "_sprad";
    // Any other mode adds nothing, so such a file keeps the bare base name.
    default: return "";
    }
}

std::string wavelength_text(const std::string& channel_name)
{
    // "PAN" has to be handled before the cut below, which would turn it into "P".
    if (channel_name == "PAN") {
        return "0";
    }
    // "650nm" has five characters, so the first three, "650", remain. The ending itself is not
    // examined. The length test keeps the unsigned size() - 2 from wrapping around for names of
    // zero or one character.
    return channel_name.size() < 2 ? channel_name : channel_name.substr(0, channel_name.size() - 2);
}

void apply_permissive_rule(const GeneralExportSettings& settings, const std::string& message_id)
{
    // Returning from this function means the settings are permissive, so the code after a call
    // must be able to work without the missing input.
    if (!settings.is_permissive()) {
        throw common::exception_invalid_state(translate(message_id), 1);
    }
    log_error(translate(message_id), "vurex_libs");
}

void warn_nothing_selected(const GeneralExportSettings& settings, const std::string& measurement_name)
{
    log_warning(translate_replacing("Channel selection '" + settings.get_channel_selection()->string() +
                                    "' picks no channel of '" + measurement_name +
                                    "' and nothing else is to be written; no file is exported."),
                "vurex_libs");
}

UtcTime utc_time(std::int64_t ns_since_epoch)
{
    // Integer division rounds towards zero, so times before 1970 need the correction below. For -1
    // ns it gives seconds 0 and rest -1, which become -1 and 999999999: the last nanosecond of
    // 1969.
    std::int64_t seconds = ns_since_epoch / 1000000000;
    std::int64_t rest = ns_since_epoch % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    const auto time = static_cast<std::time_t>(seconds);
    UtcTime utc{};
    gmtime_r(&time, &utc.calendar);
    utc.below_second_ns = rest;
    return utc;
}

SharpenedImage pan_sharpening_step(const data::Measurement& measurement, const GeneralExportSettings& settings,
                                   const std::string& not_processed)
{
    const data::Measurement::data_map_t& items = measurement.getData();
    auto cube_item = first_element(items, data::literals::cube_name);
    if (!cube_item) {
        throw common::exception_invalid_argument(translate(not_processed), 1);
    }
    // `proc` and `cube` are plain pointers into the object that `cube_item` owns, so `cube_item`
    // must live as long as they are used.
    const auto* proc = dynamic_cast<const data::IProcData*>(cube_item.get());
    const data::Cube* cube = proc != nullptr ? proc->get_const_cube() : nullptr;
    if (cube == nullptr) {
        throw common::exception_cast_error_dynamic("Unkown data type.", 1);
    }
    std::vector<std::uint32_t> wavelengths;
    if (cube->wavelengths_nm()) {
        wavelengths = *cube->wavelengths_nm();
    }

    // "pan" wins when present, even when its element is unusable.
    auto pan_element = first_element(items, data::literals::pan_name);
    if (pan_element == nullptr) {
        pan_element = first_element(items, data::literals::pan_name16);
    }
    auto pan = std::dynamic_pointer_cast<const data::IGenericData>(pan_element);
    const auto algorithm = settings.get_pan_sharpening_algorithm();
    // With permissive settings the step goes on and the algorithm receives a null pan.
    if (!pan && settings.get_pan_scale() > pan_needed_scale && algorithm != GeneralExportSettings::Algorithm::Noop) {
        apply_permissive_rule(settings, "Pan-sharpening failed.");
    }
    const auto ratio = std::dynamic_pointer_cast<const data::GenericData<const float>>(
        first_element(items, data::literals::pan_ratio_name));

    const auto sharpener = pansharpening::PanSharpeningAlgorithmFactory::generate(
        algorithm, settings.get_pan_sharpening_interpolation_type());
    bool add_pan = settings.get_add_pan();
    if (add_pan && !pan) {
        apply_permissive_rule(settings, "Adding panchromatic image requested but it is missing.");
        // The request is withdrawn so that the algorithm is not asked to append an image that does
        // not exist. One missing pan can trigger both rules and so log two errors.
        add_pan = false;
    }
    auto result = sharpener->sharp_and_select(wavelengths, settings.get_channel_selection()->string(),
                                              cube->data().get(), pan.get(), ratio.get(), settings.get_pan_scale(),
                                              settings.get_spectra_multiplier(), add_pan, 0.0);
    // The owners are moved only now, since the call above used raw pointers taken from them.
    return SharpenedImage{std::move(cube_item), std::move(pan), std::move(result)};
}

}  // namespace halvex::processing::detail

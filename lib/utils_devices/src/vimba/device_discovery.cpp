// Finding the configured camera among the listed ones, and opening it with the static features applied.
#include <exception>
#include <optional>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/baumer/link_timing.hpp>

#include "vimba/feature_names.hpp"
#include "vimba/vimba_device_link.hpp"

namespace halvex::mods::vimba {
namespace {

/// "vimba_throughputlimit" as a number; nothing when absent or not a number. Read at every connection.
std::optional<int> throughput_setting()
{
    const auto property = common::settings_file::instance("").get_property("vimba_throughputlimit");
    return common::pugixml::evaluate_attribute_optional<int>(
        common::pugixml::property_node(property).get_value_attribute());
}

// Calls one of the camera's text getters through a member pointer. A failed read gives an empty
// string, so discovery can compare and log the result without handling errors.
std::string read_text(VmbCPP::VmbErrorType (VmbCPP::Camera::*read)(std::string&) const, const VmbCPP::Camera& camera)
{
    std::string text;
    if ((camera.*read)(text) != VmbCPP::VmbErrorSuccess) {
        text.clear();
    }
    return text;
}

}  // namespace

// Polls the camera list until a camera of the configured model is accepted, and leaves its id in
// camera_id for connectDevice. A false result means that a stop was requested; driver errors leave
// as an exception.
bool VimbaDeviceLink::discoverDevice()
{
    log_debug(display_name + " discoverDevice");
    std::string model;
    std::optional<std::string> required_sensor_id;
    std::optional<std::string> hint;
    {
        // Copied once, so later changes to these settings do not affect a search that is already
        // running.
        const auto settings = state->get_accessor();
        model = settings->model;
        required_sensor_id = settings->required_sensor_id;
        hint = settings->serial_number_hint;
    }
    if (required_sensor_id) {
        log_debug(display_name + " discoverDevice -> searching for identifier: '" + *required_sensor_id + "'");
    }
    try {
        while (!stop_requested) {
            {
                // Held for one pass, released for the pause.
                std::scoped_lock sdk(vimba_sdk_static_mutex);
                VmbCPP::CameraPtrVector cameras;
                if (VmbCPP::VmbSystem::GetInstance().GetCameras(cameras) != VmbCPP::VmbErrorSuccess) {
                    hint.reset();
                    continue;
                }
                for (const auto& candidate : cameras) {
                    if (!candidate) {
                        continue;
                    }
                    const std::string found_model = read_text(&VmbCPP::Camera::GetModel, *candidate);
                    const std::string serial = read_text(&VmbCPP::Camera::GetSerialNumber, *candidate);
                    const std::string id = read_text(&VmbCPP::Camera::GetID, *candidate);
                    if (found_model != model) {
                        continue;
                    }
                    log_debug(display_name + " discoverDevice -> found correct model: '" + found_model + "' - SN " +
                              serial + " ID: " + id);
                    // While a hint is present, the serial number alone decides and no candidate is
                    // opened. With hint "A1" and only "B2" listed, the first pass skips "B2"; the
                    // second pass has no hint and judges it by the sensor id, or takes it if none
                    // is required.
                    if (hint) {
                        if (serial == *hint) {
                            log_debug(display_name + " discoverDevice stopping early -> found correct SN: '" +
                                      found_model + "' - SN " + serial + " ID: " + id);
                            camera_id = id;
                            return true;
                        }
                        continue;
                    }
                    if (required_sensor_id) {
                        // The identifier is a camera feature, so the camera has to be opened to
                        // read it. Read access is enough here; connectDevice opens the chosen
                        // camera with full access later.
                        if (candidate->Open(VmbCPP::VmbAccessModeRead) != VmbCPP::VmbErrorSuccess) {
                            log_error(wformat(translate("Failed opening device node '{1}'")) %
                                          to_wstr_replacing(display_name),
                                      "vurex_libs");
                            continue;
                        }
                        VmbCPP::FeaturePtr user_id;
                        std::string read;
                        if (candidate->GetFeatureByName("DeviceUserID", user_id) == VmbCPP::VmbErrorSuccess &&
                            user_id->GetValue(read) == VmbCPP::VmbErrorSuccess) {
                            if (read == *required_sensor_id) {
                                camera_id = id;
                            } else {
                                // The message names both the identifier that was read and the
                                // required one, so the user can tell whether to change the files
                                // or the camera.
                                log_error(
                                    wformat(translate(
                                        "Rejected opening device node '{1}' because the factory calibration belongs "
                                        "to a different device. Please install factory files for Camera S/N '{2}' "
                                        "(and restart the software) or connect camera with S/N '{3}'.")) %
                                        to_wstr_replacing(display_name) % to_wstr_replacing(read) %
                                        to_wstr_replacing(*required_sensor_id),
                                    "vurex_libs");
                            }
                        }
                        // Closed whether or not the identifier matched, since connectDevice opens
                        // the camera again by its id. A failed close is logged and does not reject
                        // the camera.
                        if (candidate->Close() != VmbCPP::VmbErrorSuccess) {
                            log_debug(wformat(translate("Failed closing device node '{1}'")) %
                                          to_wstr_replacing(display_name),
                                      "vurex_libs");
                        }
                    } else {
                        // Without a required identifier, the first listed camera of the right
                        // model is taken.
                        camera_id = id;
                    }
                    if (!camera_id.empty()) {
                        return true;
                    }
                }
            }
            // Waits outside the mutex's scope, so other links can use the SDK between two passes.
            pause(baumer::get_link_timing().discovery_pause);
            hint.reset();  // the hint takes part in the first pass only
        }
    } catch (const std::exception&) {
        // Callers see one kind of error for every standard exception thrown during the search; the
        // original text is not passed on.
        log_error("Failed to discover device (driver error)");
        throw common::exception_hardware_malfunction(translate("Failed to discover device (driver error)"), 1);
    }
    return false;
}

// Opens the camera found by discoverDevice and writes the features that stay fixed for the
// connection. Returns false when the camera cannot be found, opened or have its timestamp reset;
// the caller may then try again.
bool VimbaDeviceLink::connectDevice()
{
    VmbCPP::CameraPtr found;
    if (VmbCPP::VmbSystem::GetInstance().GetCameraByID(camera_id.c_str(), found) != VmbCPP::VmbErrorSuccess || !found) {
        log_debug(display_name + " device could not be opened ");
        return false;
    }
    if (found->Open(VmbCPP::VmbAccessModeFull) != VmbCPP::VmbErrorSuccess) {
        log_debug(display_name + " device could not be opened ");
        return false;
    }
    // From here on the link holds the camera, which the feature calls below depend on.
    hold_camera(std::move(found));

    // Each call takes a fresh accessor that ends with its statement, so the state is not locked
    // for the whole setup. The values are therefore read one by one and not as a single snapshot.
    const auto settings = [&] { return state->get_accessor(); };
    get_feature(ReverseX, false).set_value(settings()->flip_x, false);
    get_feature(ReverseY, false).set_value(settings()->flip_y, false);
    std::optional<int> limit;
    // The device's own limit wins over the one in the settings file. With neither, the limit mode
    // is switched off explicitly, so a limit left in the camera from before does not stay active.
    if (const auto own = settings()->device_throughput_limit) {
        limit = static_cast<int>(*own);
    } else {
        limit = throughput_setting();
    }
    if (limit) {
        // The mode is switched on before the value is written.
        get_feature(DeviceLinkThroughputLimitMode, false).set_value("On", false);
        get_feature(DeviceLinkThroughputLimit, false).set_value(*limit, false);
    } else {
        get_feature(DeviceLinkThroughputLimitMode, false).set_value("Off", false);
    }
    get_feature(BinningHorizontal, false).set_value(static_cast<int>(settings()->hardware_binning.x), false);
    get_feature(BinningVertical, false).set_value(static_cast<int>(settings()->hardware_binning.y), false);
    // One setting drives both directions, so horizontal and vertical binning always combine pixels
    // in the same way.
    const char* const mode = settings()->hardware_binning.average ? "Average" : "Sum";
    get_feature(BinningHorizontalMode, false).set_value(mode, false);
    get_feature(BinningVerticalMode, false).set_value(mode, false);

    // Starts from a known state, whatever triggers the camera had enabled before it was opened.
    stopAllTriggerSources();

    // The one feature step whose failure ends the connection: without the reset, tick zero could
    // not be matched to a system time.
    if (!get_feature("TimestampReset", false).execute(false)) {
        log_warning(display_name + " could not reset timestamp ");
        disconnectDevice();
        return false;
    }
    // Taken right after the reset, so this system time and tick 0 describe the same moment.
    // prepareAcquisition hands the pair to the frame observer, and the clock adjustment starts
    // again from zero with it.
    timestamp_reset_time = std::chrono::system_clock::now();
    timestamp_reset_ticks = 0;
    *applied_clock_adjustment = 0;
    return true;
}

}  // namespace halvex::mods::vimba

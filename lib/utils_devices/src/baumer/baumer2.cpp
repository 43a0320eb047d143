/*
 * Implements the camera interface on top of a device link that runs in its own thread. Most
 * setters only store a wish in the shared state; trigger mode, pixel format and preview binning
 * share one scope that the link applies while the camera is stopped. Frames come back through
 * dataCallback_fromLink, are filed under their id and are then picked up by getData. The software
 * trigger is the exception, as it goes to the camera directly and needs the SDK mutex first and
 * the settings second.
 */
#include <halvex/mods/baumer/baumer2.hpp>

#include <chrono>
#include <limits>
#include <map>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"

namespace halvex::mods::baumer {
namespace {

// The names a caller may give and the format the camera is set to. The 14-bit packed formats are left out: the
// frame path cannot read them, so every frame would be lost.
const std::map<std::string, std::string>& pixel_format_names()
{
    // Lookup is case-sensitive, so mono8 is unknown. Each format also appears under its own name,
    // and the MULTI names are aliases: MULTI12P gives Mono12p, while Mono12Packed can be reached
    // only by its own name. A new entry must be a format that the frame path can read.
    static const std::map<std::string, std::string> names{
        {"MULTI8", "Mono8"},
        {"Mono8", "Mono8"},
        {"MULTI10", "Mono10"},
        {"Mono10", "Mono10"},
        {"MULTI12", "Mono12"},
        {"Mono12", "Mono12"},
        {"MULTI14", "Mono14"},
        {"Mono14", "Mono14"},
        {"MULTI16", "Mono16"},
        {"Mono16", "Mono16"},
        {"MULTI10P", "Mono10p"},
        {"Mono10p", "Mono10p"},
        {"Mono10Packed", "Mono10Packed"},
        {"MULTI12P", "Mono12p"},
        {"Mono12p", "Mono12p"},
        {"Mono12Packed", "Mono12Packed"},
    };
    return names;
}

}  // namespace

std::shared_ptr<IDevice> Baumer2::generate(const pugi::xml_node& node)
{
    return created([&] { return new Baumer2(node); });
}

Baumer2::Baumer2(const pugi::xml_node& node) : LinkBackedCam(node)
{
    // Started last, when the base part is complete, because the link may report back as soon as it
    // runs.
    start_first_link();
}

Baumer2::~Baumer2()
{
    // The link is stopped here, while the whole object still exists. Left to the base destructor,
    // a late callback could reach an object whose Baumer2 part is already gone.
    stop_link();
}

// Id 0 stands for no usable frame. Data that comes with id 0 is announced but not filed. An empty
// map is announced as 0 too, and its time is passed on only if the id was 0 as well: an empty map
// with id 7 becomes announce(0, -1.0).
void Baumer2::dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time)
{
    if (data.empty()) {
        announce(0, frame_id == 0 ? time : -1.0);
        return;
    }
    if (frame_id == 0) {
        announce(0, time);
        return;
    }
    // Filed before it is announced, so whoever reacts to the announcement finds the frame in
    // place.
    file_frame(frame_id, std::move(data));
    announce(frame_id, time);
}

// Sends one software trigger and returns the id its frame is expected to get, or 0 without
// touching the camera if the requested mode is not Software.
std::uint64_t Baumer2::trigger()
{
    const auto link = current_link();
    // The SDK mutex before the settings, as everywhere: the count and the id stay in step with the frames that the
    // link numbers meanwhile.
    std::scoped_lock sdk(Baumer2DeviceLink::baumer_sdk_static_mutex);
    auto settings = state().get_mutable_accessor();
    if (settings->variables_scope_stopped.value().trigger_mode != data::TriggerMode::Software) {
        return 0;
    }
    // Sent before it is counted: if the call throws, the count stays as it was and later ids do
    // not shift.
    link->execute_software_trigger_locked();
    // Stops at the maximum instead of wrapping to 0, which would make the returned ids jump back.
    if (settings->software_trigger_count < std::numeric_limits<std::uint32_t>::max()) {
        ++settings->software_trigger_count;
    }
    // Triggers still under way are part of the sum. With offset 100, last frame 20 and two
    // triggers already counted, this one raises the count to 3 and returns 123.
    const std::uint64_t id = settings->frame_id_offset + settings->last_frame_id + settings->software_trigger_count;
    log_debug(settings->display_name + " SW triggered frame " + std::to_string(id) + " [" +
              std::to_string(settings->last_frame_id) + ", " + std::to_string(settings->frame_id_offset) + ", " +
              std::to_string(settings->software_trigger_count) + "]");
    return id;
}

std::uint64_t Baumer2::get_NextTriggerID() const
{
    const auto settings = state().get_accessor();
    return settings->frame_id_offset + settings->last_frame_id + 1;
}

void Baumer2::setNode(int, bool)
{
    log_debug("Baumer::setNode() not implemented");
}

frame_data_map Baumer2::getData(std::uint64_t trigger_id, int timeout_ms)
{
    // The polling interval of the interface; one more look after the last pause.
    return poll_frame(trigger_id, timeout_ms, std::chrono::milliseconds(1), final_look::after_last_pause);
}

void Baumer2::flush()
{
    log_debug("Baumer::flush() not implemented");
}

std::string Baumer2::get_Plugin() const
{
    return "BAUMER2";
}

bool Baumer2::get_IsBusy() const
{
    log_debug("Baumer::get_IsBusy() not implemented");
    return false;
}

std::vector<data::TriggerMode::TriggerMode> Baumer2::get_SupportedTriggerModes() const
{
    std::vector<data::TriggerMode::TriggerMode> modes;
    const auto settings = state().get_accessor();
    for (const auto& [mode, name] : settings->trigger_mode_names) {
        modes.push_back(mode);
    }
    return modes;
}

data::TriggerMode::TriggerMode Baumer2::get_TriggerMode() const
{
    return state().get_accessor()->variables_scope_stopped.value().trigger_mode;
}

setter_result Baumer2::set_TriggerMode(data::TriggerMode::TriggerMode mode)
{
    auto settings = state().get_mutable_accessor();
    // External and Free also ask for acquisition to run, as their frames come without a call to
    // trigger(). The other modes leave running as it is. The returned result covers the scope, not
    // this change.
    if (mode == data::TriggerMode::External || mode == data::TriggerMode::Free) {
        settings->running = true;
    }
    auto scope = settings->variables_scope_stopped.value();
    scope.trigger_mode = mode;
    return settings->variables_scope_stopped.set(std::move(scope));
}

setter_result Baumer2::set_Run(bool run)
{
    return state().get_mutable_accessor()->running.set(run);
}

setter_result Baumer2::set_FPS(double fps)
{
    auto settings = state().get_mutable_accessor();
    auto rate = settings->fps.value();
    rate = fps;
    settings->driver_queue_size = 4096;
    return settings->fps.set(rate);
}

std::uint64_t Baumer2::get_driver_queue_size() const
{
    return state().get_accessor()->driver_queue_size;
}

std::uint64_t Baumer2::get_hardware_queue_size() const
{
    return state().get_accessor()->device_buffer_count.value();
}

std::uint64_t Baumer2::get_driver_queue_used() const
{
    return get_availableFramesCount();
}

std::uint64_t Baumer2::get_hardware_queue_used() const
{
    return state().get_accessor()->hardware_queue_used;
}

setter_result Baumer2::set_pixelFormat(const std::string& format)
{
    std::string name;
    setter_result result;
    bool known = false;
    {
        auto settings = state().get_mutable_accessor();
        // Copied under the lock, so the message for an unknown format can be built and logged
        // after the lock is released.
        name = settings->display_name;
        auto scope = settings->variables_scope_stopped.value();
        const auto& names = pixel_format_names();
        // An unknown name leaves the format in the scope as it was; the error is logged below.
        if (const auto found = names.find(format); found != names.end()) {
            scope.pixel_format = found->second;
            known = true;
        }
        result = settings->variables_scope_stopped.set(std::move(scope));
    }
    if (!known) {
        log_error(wformat(translate("Unknown or unsupported pixel format '{1}' on device {2}")) %
                      to_wstr_replacing(format) % to_wstr_replacing(name),
                  "vurex_libs");
    }
    return result;
}

std::string Baumer2::get_pixelFormat() const
{
    return state().get_accessor()->variables_scope_stopped.value().pixel_format;
}

std::vector<std::string> Baumer2::get_availablePixelFormats() const
{
    return state().get_accessor()->variables_scope_stopped.value().available_pixel_formats;
}

setter_result Baumer2::set_binning(bool binning)
{
    // Only stores the wish. When the camera is next prepared, true becomes a factor of 2 in both
    // directions, provided the configured horizontal hardware binning is 1.
    auto settings = state().get_mutable_accessor();
    auto scope = settings->variables_scope_stopped.value();
    scope.binning = binning;
    return settings->variables_scope_stopped.set(std::move(scope));
}

std::pair<std::uint64_t, std::int64_t> Baumer2::findClosestTriggerToTimestamp(time_point target,
                                                                              time_point deadline) const
{
    // One frame period; 100 ms above 1000 fps, where the period truncates to 0.
    auto tolerance = data::tools::frame_period_ms(get_FPS());
    if (tolerance == 0) {
        tolerance = 100;
    }
    auto search = frame_buffer().get_accessor()->find(target, deadline, tolerance);
    return data::tools::closest_trigger(std::move(search));
}

bool Baumer2::get_binning() const
{
    return state().get_accessor()->variables_scope_stopped.value().binning;
}

}  // namespace halvex::mods::baumer

#include <halvex/mods/baumer/baumer2.hpp>

#include <chrono>
#include <limits>
#include <map>
#include <thread>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>

#include "baumer2_device_link.hpp"
#include "link_restarter.hpp"

namespace halvex::mods::baumer {
namespace {

// The names a caller may give and the format the camera is set to. The 14-bit packed formats are left out: the
// frame path cannot read them, so every frame would be lost.
const std::map<std::string, std::string>& pixel_format_names()
{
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

/// Owns the thread that replaces a link which gave up.
struct Baumer2::restarter : mods::detail::link_restarter<Baumer2> {
    using link_restarter::link_restarter;
};

std::shared_ptr<IDevice> Baumer2::generate(const pugi::xml_node& node)
{
    try {
        return std::shared_ptr<IDevice>(new Baumer2(node), &data::ForeignDelete::static_release);
    } catch (...) {
        log_exception(translate("Error creating device node."), "vurex_libs");
    }
    return {};  // logging passed the failure on only when it is on
}

Baumer2::Baumer2(const pugi::xml_node& node)
{
    try {
        id_ = node.attribute("id").as_string();
        state_ = settings_type::make_shared(node);
        {
            const auto settings = state_->get_accessor();
            frame_buffer_ = common::locked_type<data::tools::ChronoFrameBuffer>::make_shared(
                settings->display_name, settings->driver_queue_size);
        }
        restarter_ = std::make_shared<restarter>(this);
        startLink();
    } catch (...) {
        log_exception(translate("Failed to initialize device node."), "vurex_libs");
        throw;  // never a half-built camera, even when logging does not pass the failure on
    }
}

Baumer2::~Baumer2()
{
    restarter_->stop();
    std::shared_ptr<Baumer2DeviceLink> link;
    {
        std::scoped_lock lock(link_mutex_);
        link = std::move(link_);
    }
    link.reset();  // stops its threads and waits for its frame jobs: no delivery after this
}

void Baumer2::startLink()
{
    auto fresh = std::make_shared<Baumer2DeviceLink>(
        state_, [control = restarter_] { control->request(); },
        [this](frame_data_map data, unsigned frame_id, double time) {
            dataCallback_fromLink(std::move(data), frame_id, time);
        });
    std::shared_ptr<Baumer2DeviceLink> previous;
    {
        std::scoped_lock lock(link_mutex_);
        previous = std::exchange(link_, std::move(fresh));
    }
    // Destroyed here, after the new link exists, unless a caller still uses it.
}

std::shared_ptr<Baumer2DeviceLink> Baumer2::current_link() const
{
    std::scoped_lock lock(link_mutex_);
    return link_;
}

void Baumer2::announce(std::uint64_t frame_id, double value)
{
    std::shared_lock lock(callback_mutex_);
    if (!frame_callback_) {
        return;
    }
    try {
        frame_callback_(frame_id, value);
    } catch (...) {
        common::exception_handler(translate("The frame callback failed."), common::level::error, false, "vurex_libs");
    }
}

void Baumer2::dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time)
{
    std::string channel;
    {
        const auto settings = state_->get_accessor();
        channel = settings->channel_name;
    }
    if (data.empty()) {
        announce(0, frame_id == 0 ? time : -1.0);
        return;
    }
    if (frame_id == 0) {
        announce(0, time);
        return;
    }
    data::CamDataInfo::time_point captured{};
    if (const auto found = data.find(channel + "_info"); found != data.end()) {
        if (const auto* info = dynamic_cast<const data::CamDataInfo*>(found->second.get())) {
            captured = info->capture_time;
        }
    }
    frame_buffer_->get_mutable_accessor()->insert(frame_id, captured, std::move(data));
    announce(frame_id, time);
}

std::uint64_t Baumer2::trigger()
{
    const auto link = current_link();
    // The SDK mutex before the settings, as everywhere: the count and the id stay in step with the frames that the
    // link numbers meanwhile.
    std::scoped_lock sdk(Baumer2DeviceLink::baumer_sdk_static_mutex);
    auto settings = state_->get_mutable_accessor();
    if (settings->variables_scope_stopped.value().trigger_mode != data::TriggerMode::Software) {
        return 0;
    }
    link->execute_software_trigger_locked();
    if (settings->software_trigger_count < std::numeric_limits<std::uint32_t>::max()) {
        ++settings->software_trigger_count;
    }
    const std::uint64_t id = settings->frame_id_offset + settings->last_frame_id + settings->software_trigger_count;
    log_debug(settings->display_name + " SW triggered frame " + std::to_string(id) + " [" +
              std::to_string(settings->last_frame_id) + ", " + std::to_string(settings->frame_id_offset) + ", " +
              std::to_string(settings->software_trigger_count) + "]");
    return id;
}

std::uint64_t Baumer2::get_NextTriggerID() const
{
    const auto settings = state_->get_accessor();
    return settings->frame_id_offset + settings->last_frame_id + 1;
}

double Baumer2::get_AcquisitionTime() const
{
    return get_IntegrationTime();
}

double Baumer2::get_temperature() const
{
    return state_->get_accessor()->temperature;
}

void Baumer2::setNode(int, bool)
{
    log_debug("Baumer::setNode() not implemented");
}

frame_data_map Baumer2::getData(std::uint64_t trigger_id, int timeout_ms)
{
    std::string name;
    {
        const auto settings = state_->get_accessor();
        name = settings->display_name;
    }
    if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
        return std::move(*frame);
    }
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the polling interval of the interface
        if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
            return std::move(*frame);
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started);
        if (waited.count() >= timeout_ms) {
            log_debug(name + " polling data timeout");
            return {};
        }
    }
}

void Baumer2::flush()
{
    log_debug("Baumer::flush() not implemented");
}

std::string Baumer2::get_ID() const
{
    return id_;
}

std::string Baumer2::get_DisplayName() const
{
    return state_->get_accessor()->display_name;
}

std::string Baumer2::get_SensorInfo() const
{
    return state_->get_accessor()->sensor_type;
}

std::string Baumer2::get_UserField() const
{
    return state_->get_accessor()->user_field;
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

bool Baumer2::get_IsAvailable() const
{
    const auto link = current_link();
    return link && link->is_online();
}

void Baumer2::registerDataCallback(frame_callback callback)
{
    {
        // Waits for a running call: once this returns, the previous callback is not called any more.
        std::unique_lock lock(callback_mutex_);
        std::swap(frame_callback_, callback);
    }
    // `callback` now holds the previous one, destroyed here without the lock.
}

void Baumer2::unregisterDataCallback()
{
    registerDataCallback({});
}

std::vector<data::TriggerMode::TriggerMode> Baumer2::get_SupportedTriggerModes() const
{
    std::vector<data::TriggerMode::TriggerMode> modes;
    const auto settings = state_->get_accessor();
    for (const auto& [mode, name] : settings->trigger_mode_names) {
        modes.push_back(mode);
    }
    return modes;
}

data::TriggerMode::TriggerMode Baumer2::get_TriggerMode() const
{
    return state_->get_accessor()->variables_scope_stopped.value().trigger_mode;
}

setter_result Baumer2::set_TriggerMode(data::TriggerMode::TriggerMode mode)
{
    auto settings = state_->get_mutable_accessor();
    if (mode == data::TriggerMode::External || mode == data::TriggerMode::Free) {
        settings->running = true;
    }
    auto scope = settings->variables_scope_stopped.value();
    scope.trigger_mode = mode;
    return settings->variables_scope_stopped.set(std::move(scope));
}

bool Baumer2::get_Run() const
{
    return state_->get_accessor()->running.value();
}

setter_result Baumer2::set_Run(bool run)
{
    return state_->get_mutable_accessor()->running.set(run);
}

setter_result Baumer2::set_FPS(double fps)
{
    auto settings = state_->get_mutable_accessor();
    auto rate = settings->fps.value();
    rate = fps;
    settings->driver_queue_size = 4096;
    return settings->fps.set(rate);
}

double Baumer2::get_FPS() const
{
    return state_->get_accessor()->fps.value().value();
}

setter_result Baumer2::adjust_internalClock(int milliseconds)
{
    return state_->get_mutable_accessor()->clock_adjustment.set(milliseconds);
}

std::uint32_t Baumer2::get_bandwidth() const
{
    return state_->get_accessor()->bandwidth;
}

std::uint64_t Baumer2::get_driver_queue_size() const
{
    return state_->get_accessor()->driver_queue_size;
}

std::uint64_t Baumer2::get_hardware_queue_size() const
{
    return state_->get_accessor()->device_buffer_count.value();
}

std::uint64_t Baumer2::get_driver_queue_used() const
{
    return get_availableFramesCount();
}

std::uint64_t Baumer2::get_hardware_queue_used() const
{
    return state_->get_accessor()->hardware_queue_used;
}

setter_result Baumer2::set_IntegrationTime(double milliseconds)
{
    auto settings = state_->get_mutable_accessor();
    auto times = settings->integration_times.value();
    times.integration_time = milliseconds;
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    return settings->integration_times.set(std::move(times));
}

double Baumer2::get_IntegrationTime() const
{
    return state_->get_accessor()->integration_times.value().integration_time.value();
}

double Baumer2::get_IntegrationTimeFacts() const
{
    return state_->get_accessor()->integration_times.value().integration_time_factor.value();
}

setter_result Baumer2::set_IntegrationTimeFacts(double factor)
{
    auto settings = state_->get_mutable_accessor();
    auto times = settings->integration_times.value();
    times.integration_time_factor = factor;
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    return settings->integration_times.set(std::move(times));
}

double Baumer2::get_Gain() const
{
    return state_->get_accessor()->gain.value().value();
}

setter_result Baumer2::set_Gain(double gain)
{
    auto settings = state_->get_mutable_accessor();
    auto value = settings->gain.value();
    value = gain;
    return settings->gain.set(value);
}

setter_result Baumer2::set_pixelFormat(const std::string& format)
{
    std::string name;
    setter_result result;
    bool known = false;
    {
        auto settings = state_->get_mutable_accessor();
        name = settings->display_name;
        auto scope = settings->variables_scope_stopped.value();
        const auto& names = pixel_format_names();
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
    return state_->get_accessor()->variables_scope_stopped.value().pixel_format;
}

std::vector<std::string> Baumer2::get_availablePixelFormats() const
{
    return state_->get_accessor()->variables_scope_stopped.value().available_pixel_formats;
}

setter_result Baumer2::set_binning(bool binning)
{
    auto settings = state_->get_mutable_accessor();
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
    auto search = frame_buffer_->get_accessor()->find(target, deadline, tolerance);
    return data::tools::closest_trigger(std::move(search));
}

void Baumer2::dropOldBuffers(time_point before)
{
    frame_buffer_->get_mutable_accessor()->dropOlderThan(before);
}

std::uint64_t Baumer2::get_availableFramesCount() const
{
    return frame_buffer_->get_accessor()->availableFrames();
}

bool Baumer2::get_binning() const
{
    return state_->get_accessor()->variables_scope_stopped.value().binning;
}

std::string Baumer2::get_channelName() const
{
    return state_->get_accessor()->channel_name;
}

}  // namespace halvex::mods::baumer

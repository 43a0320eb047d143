#include <halvex/mods/vimba/vimba.hpp>

#include <chrono>
#include <limits>
#include <map>
#include <thread>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>

#include "link_restarter.hpp"
#include "vimba/vimba_device_link.hpp"

namespace halvex::mods::vimba {
namespace {

/// The frame id by which the link orders the frame buffer emptied.
constexpr unsigned flush_order = std::numeric_limits<std::uint32_t>::max();

// The names a caller may give and the format the camera is set to.
const std::map<std::string, std::string>& pixel_format_names()
{
    static const std::map<std::string, std::string> names{
        {"MULTI8", "Mono8"},         {"Mono8", "Mono8"},      {"MULTI10", "Mono10"},   {"Mono10", "Mono10"},
        {"MULTI12", "Mono12"},       {"Mono12", "Mono12"},    {"MULTI14", "Mono14"},   {"Mono14", "Mono14"},
        {"MULTI16", "Mono16"},       {"Mono16", "Mono16"},    {"MULTI10P", "Mono10p"}, {"Mono10p", "Mono10p"},
        {"Mono10Packed", "Mono10p"}, {"MULTI12P", "Mono12p"}, {"Mono12p", "Mono12p"},  {"Mono12Packed", "Mono12p"},
    };
    return names;
}

/// A frame rate with the widest limits.
common::clampy<double> widest(double fps)
{
    common::clampy<double> rate;
    rate = fps;
    return rate;
}

}  // namespace

/// Owns the thread that replaces a link which gave up.
struct Vimba::restarter : mods::detail::link_restarter<Vimba> {
    using link_restarter::link_restarter;
};

std::shared_ptr<IDevice> Vimba::generate(const pugi::xml_node& node)
{
    try {
        return std::shared_ptr<IDevice>(new Vimba(node), &data::ForeignDelete::static_release);
    } catch (...) {
        log_exception(translate("Error creating device node."), "vurex_libs");
    }
    return {};  // logging passed the failure on only when it is on
}

Vimba::Vimba(const pugi::xml_node& node)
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

Vimba::~Vimba()
{
    restarter_->stop();
    std::shared_ptr<VimbaDeviceLink> link;
    {
        std::scoped_lock lock(link_mutex_);
        link = std::move(link_);
    }
    link.reset();  // stops acquisition and its threads: no delivery after this
}

void Vimba::startLink()
{
    auto fresh = std::make_shared<VimbaDeviceLink>(
        state_, [control = restarter_] { control->request(); },
        [this](frame_data_map data, unsigned frame_id, double time) {
            dataCallback_fromLink(std::move(data), frame_id, time);
        });
    std::shared_ptr<VimbaDeviceLink> previous;
    {
        std::scoped_lock lock(link_mutex_);
        previous = std::exchange(link_, std::move(fresh));
    }
    // Destroyed here, after the new link exists, so the API stays started.
}

std::shared_ptr<VimbaDeviceLink> Vimba::current_link() const
{
    std::scoped_lock lock(link_mutex_);
    return link_;
}

void Vimba::announce(std::uint64_t frame_id, double value)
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

void Vimba::dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time)
{
    if (frame_id == flush_order) {
        flush();
        return;
    }
    std::string name;
    std::string channel;
    {
        const auto settings = state_->get_accessor();
        name = settings->display_name;
        channel = settings->channel_name;
    }
    log_debug(name + " called with ID " + std::to_string(frame_id));
    const bool accepted = !data.empty() || frame_id == 0;
    if (accepted) {
        data::CamDataInfo::time_point captured{};
        if (const auto found = data.find(channel + "_info"); found != data.end()) {
            // Anything but a camera information record counts as no capture time.
            if (const auto* info = dynamic_cast<const data::CamDataInfo*>(found->second.get())) {
                captured = info->capture_time;
            }
        }
        frame_buffer_->get_mutable_accessor()->insert(frame_id, captured, std::move(data));
    }
    log_debug("done");
    if (accepted) {
        announce(frame_id, time);
    } else {
        announce(0, -1.0);
    }
}

std::uint64_t Vimba::trigger()
{
    auto settings = state_->get_mutable_accessor();
    // The link fires the camera's trigger when it sees the request pending.
    settings->software_trigger_request = settings->software_trigger_request.value();
    return settings->frame_id_offset + settings->last_frame_id + 1;
}

std::uint64_t Vimba::get_NextTriggerID() const
{
    const auto settings = state_->get_accessor();
    const std::uint64_t id = settings->frame_id_offset + settings->last_frame_id + 1;
    log_debug(settings->display_name + " next ID " + std::to_string(id) + " blockID=" +
              std::to_string(settings->last_frame_id) + " blockOffsets=" + std::to_string(settings->frame_id_offset));
    return id;
}

double Vimba::get_AcquisitionTime() const
{
    return get_IntegrationTime();
}

double Vimba::get_temperature() const
{
    return state_->get_accessor()->temperature;
}

void Vimba::setNode(int, bool)
{
    log_debug("Vimba::setNode() not implemented");
}

frame_data_map Vimba::getData(std::uint64_t trigger_id, int timeout_ms)
{
    std::string name;
    {
        const auto settings = state_->get_accessor();
        name = settings->display_name;
    }
    log_debug(name + " Obtaining image nr " + std::to_string(trigger_id) + " from cache");
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
            return std::move(*frame);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the polling interval of the interface
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started);
        if (waited.count() >= timeout_ms) {
            log_debug(name + " polling data timeout");
            return {};
        }
    }
}

void Vimba::flush()
{
    frame_buffer_->get_mutable_accessor()->clear();
}

std::string Vimba::get_ID() const
{
    return id_;
}

std::string Vimba::get_DisplayName() const
{
    return state_->get_accessor()->display_name;
}

std::string Vimba::get_SensorInfo() const
{
    return state_->get_accessor()->sensor_type;
}

std::string Vimba::get_UserField() const
{
    return state_->get_accessor()->user_field;
}

std::string Vimba::get_Plugin() const
{
    return "VIMBA";
}

bool Vimba::get_IsBusy() const
{
    log_debug("Vimba::get_IsBusy() not implemented");
    return false;
}

bool Vimba::get_IsAvailable() const
{
    const auto link = current_link();
    return link && link->is_online();
}

void Vimba::registerDataCallback(frame_callback callback)
{
    {
        // Waits for a running call: once this returns, the previous callback is not called any more.
        std::unique_lock lock(callback_mutex_);
        std::swap(frame_callback_, callback);
    }
    // `callback` now holds the previous one, destroyed here without the lock.
}

void Vimba::unregisterDataCallback()
{
    registerDataCallback({});
}

std::vector<data::TriggerMode::TriggerMode> Vimba::get_SupportedTriggerModes() const
{
    static const std::vector<data::TriggerMode::TriggerMode> modes{
        data::TriggerMode::InternalClock, data::TriggerMode::Software, data::TriggerMode::External};
    return modes;
}

data::TriggerMode::TriggerMode Vimba::get_TriggerMode() const
{
    return state_->get_accessor()->trigger_mode.value();
}

setter_result Vimba::set_TriggerMode(data::TriggerMode::TriggerMode mode)
{
    return state_->get_mutable_accessor()->trigger_mode.set(mode);
}

bool Vimba::get_Run() const
{
    return state_->get_accessor()->running.value();
}

setter_result Vimba::set_Run(bool run)
{
    setter_result result = state_->get_mutable_accessor()->running.set(run);
    flush();  // every start or stop begins with an empty frame buffer
    return result;
}

setter_result Vimba::set_FPS(double fps)
{
    return state_->get_mutable_accessor()->fps.set(widest(fps));
}

double Vimba::get_FPS() const
{
    return state_->get_accessor()->fps.value().value();
}

setter_result Vimba::adjust_internalClock(int milliseconds)
{
    return state_->get_mutable_accessor()->clock_adjustment.set(milliseconds);
}

std::uint32_t Vimba::get_bandwidth() const
{
    return state_->get_accessor()->bandwidth;
}

setter_result Vimba::set_IntegrationTime(double milliseconds)
{
    auto settings = state_->get_mutable_accessor();
    auto times = settings->integration_times.value();
    times.integration_time = milliseconds;
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    return settings->integration_times.set(std::move(times));
}

double Vimba::get_IntegrationTime() const
{
    return state_->get_accessor()->integration_times.value().integration_time.value();
}

double Vimba::get_IntegrationTimeFacts() const
{
    return state_->get_accessor()->integration_times.value().integration_time_factor.value();
}

setter_result Vimba::set_IntegrationTimeFacts(double factor)
{
    auto settings = state_->get_mutable_accessor();
    auto times = settings->integration_times.value();
    times.integration_time_factor = factor;
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    return settings->integration_times.set(std::move(times));
}

double Vimba::get_Gain() const
{
    return state_->get_accessor()->gain.value().value();
}

setter_result Vimba::set_Gain(double gain)
{
    auto settings = state_->get_mutable_accessor();
    auto value = settings->gain.value();
    value = gain;
    return settings->gain.set(value);
}

setter_result Vimba::set_pixelFormat(const std::string& format)
{
    const auto& names = pixel_format_names();
    const auto found = names.find(format);
    std::string name;
    {
        auto settings = state_->get_mutable_accessor();
        if (found != names.end()) {
            return settings->pixel_format.set(found->second);
        }
        name = settings->display_name;
    }
    log_error(wformat(translate("Unknown or unsupported pixel format '{1}' on device {2}")) %
                  to_wstr_replacing(format) % to_wstr_replacing(name),
              "vurex_libs");
    throw common::exception_invalid_value(translate("invalid value exception"), 1);
}

std::string Vimba::get_pixelFormat() const
{
    return state_->get_accessor()->pixel_format.value();
}

std::vector<std::string> Vimba::get_availablePixelFormats() const
{
    return state_->get_accessor()->available_pixel_formats;
}

setter_result Vimba::set_binning(bool)
{
    return common::relayed_types::noop_promise();
}

std::pair<std::uint64_t, std::int64_t> Vimba::findClosestTriggerToTimestamp(time_point target,
                                                                            time_point deadline) const
{
    // One frame period, truncated: 0 above 1000 fps, where no frame can match.
    const auto tolerance = data::tools::frame_period_ms(get_FPS());
    auto search = frame_buffer_->get_accessor()->find(target, deadline, tolerance);
    const auto [frame_id, difference] = search.get();
    if (frame_id < 0) {
        return {get_NextTriggerID(), 0};
    }
    return {static_cast<std::uint64_t>(frame_id) & 0xFFFFFFFFu, difference};
}

void Vimba::dropOldBuffers(time_point before)
{
    frame_buffer_->get_mutable_accessor()->dropOlderThan(before);
}

std::uint64_t Vimba::get_availableFramesCount() const
{
    return frame_buffer_->get_accessor()->availableFrames();
}

bool Vimba::get_binning() const
{
    return false;
}

std::string Vimba::get_channelName() const
{
    return state_->get_accessor()->channel_name;
}

}  // namespace halvex::mods::vimba

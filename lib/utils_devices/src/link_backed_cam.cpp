/*
 * Shared part of the cameras whose hardware is driven by a replaceable link object. The
 * constructor builds the settings, the frame buffer and the restarter, but no link;
 * start_first_link adds that, and stop_link must end it before anything its callbacks use goes
 * away. Setters store values in the settings object that the link also receives, and return a
 * result to wait on. In the other direction the link hands frames to dataCallback_fromLink;
 * file_frame stores frames in the buffer, poll_frame takes them out, and announce tells the
 * registered callback.
 */
#include <halvex/mods/link_backed_cam.hpp>

#include <thread>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include "baumer/baumer2_device_link.hpp"
#include "link_restarter.hpp"
#include "vimba/vimba_device_link.hpp"

namespace halvex::mods {
namespace {

/// Changes the integration times by `change`; the camera gets the time times the factor.
template <class Settings, class Change>
setter_result change_integration_times(Settings& state, Change change)
{
    // Held from the read to the set, so a concurrent change of the other member cannot be lost in
    // between.
    auto settings = state.get_mutable_accessor();
    auto times = settings->integration_times.value();
    change(times);
    // Read back from the members, so the product uses what they hold after the assignment. A time
    // of 20 with a factor of 0.5 gives 10, while integration_time itself stays 20.
    times.effective_integration_time = times.integration_time.value() * times.integration_time_factor.value();
    return settings->integration_times.set(std::move(times));
}

}  // namespace

/// Owns the thread that replaces a link which gave up.
template <class State, class Link>
struct LinkBackedCam<State, Link>::restarter : detail::link_restarter<LinkBackedCam<State, Link>> {
    using detail::link_restarter<LinkBackedCam<State, Link>>::link_restarter;
};

// The deleter is static_release instead of a plain delete. The shared pointer also applies it if
// its own construction throws, so the new device does not leak.
template <class State, class Link>
std::shared_ptr<IDevice> LinkBackedCam<State, Link>::created(const std::function<IDevice*()>& make)
{
    try {
        return std::shared_ptr<IDevice>(make(), &data::ForeignDelete::static_release);
    } catch (...) {
        log_exception(translate("Error creating device node."), "vurex_libs");
    }
    return {};  // logging passed the failure on only when it is on
}

template <class State, class Link>
LinkBackedCam<State, Link>::LinkBackedCam(const pugi::xml_node& node)
{
    try {
        id_ = node.attribute("id").as_string();
        state_ = settings_type::make_shared(node);
        {
            // The state must exist by now, because the buffer takes its name and size from it. The
            // inner block releases the settings before the restarter is made.
            const auto settings = state_->get_accessor();
            frame_buffer_ = common::locked_type<data::tools::ChronoFrameBuffer>::make_shared(
                settings->display_name, settings->driver_queue_size);
        }
        // The restarter keeps a plain pointer to this camera, which stays valid because stop_link
        // clears it before the camera is gone.
        restarter_ = std::make_shared<restarter>(this);
    } catch (...) {
        log_exception(translate("Failed to initialize device node."), "vurex_libs");
        throw;  // never a half-built camera, even when logging does not pass the failure on
    }
}

// Members of a derived class are already destroyed here, so frame callbacks that need them must be
// ended by an earlier stop_link. The repeated call then finds neither a link nor a restart thread.
template <class State, class Link>
LinkBackedCam<State, Link>::~LinkBackedCam()
{
    stop_link();
}

// Reports and rethrows a failed first start. Later starts come from the restarter's thread, which
// calls startLink directly and handles the failure itself.
template <class State, class Link>
void LinkBackedCam<State, Link>::start_first_link()
{
    try {
        startLink();
    } catch (...) {
        log_exception(translate("Failed to initialize device node."), "vurex_libs");
        throw;
    }
}

template <class State, class Link>
void LinkBackedCam<State, Link>::stop_link()
{
    // Must come first: a restart still running could otherwise put a new link into link_ after it
    // was emptied below. Later requests find no device and do nothing.
    restarter_->stop();
    std::shared_ptr<Link> link;
    {
        std::scoped_lock lock(link_mutex_);
        // Moved out under the lock but destroyed after it, so that a frame job calling
        // current_link cannot block on link_mutex_ while the destructor waits for that job.
        link = std::move(link_);
    }
    link.reset();  // stops its threads and waits for its frame jobs: no delivery after this
}

template <class State, class Link>
void LinkBackedCam<State, Link>::startLink()
{
    // The restart callback shares ownership of the restarter instead of capturing this, because
    // give_up_link runs a copy of it on a detached thread that may outlive the camera. The frame
    // callback does use this and relies on stop_link. If the Link constructor throws, link_ keeps
    // the previous link.
    auto fresh = std::make_shared<Link>(
        state_, [control = restarter_] { control->request(); },
        [this](frame_data_map data, unsigned frame_id, double time) {
            dataCallback_fromLink(std::move(data), frame_id, time);
        });
    // Declared outside the locked block, so the old link is released after link_mutex_ is free.
    std::shared_ptr<Link> previous;
    {
        std::scoped_lock lock(link_mutex_);
        previous = std::exchange(link_, std::move(fresh));
    }
    // Destroyed here, after the new link exists (so the vendor API stays loaded), unless a caller still uses it.
}

// The returned copy keeps the link alive even if a restart replaces it meanwhile. It is null
// before the first start and after stop_link.
template <class State, class Link>
std::shared_ptr<Link> LinkBackedCam<State, Link>::current_link() const
{
    std::scoped_lock lock(link_mutex_);
    return link_;
}

template <class State, class Link>
typename LinkBackedCam<State, Link>::settings_type& LinkBackedCam<State, Link>::state() const
{
    return *state_;
}

template <class State, class Link>
common::locked_type<data::tools::ChronoFrameBuffer>& LinkBackedCam<State, Link>::frame_buffer() const
{
    return *frame_buffer_;
}

// The shared lock lets announcements overlap while registerDataCallback waits for them. A callback
// must therefore not register or unregister on its own thread: that would wait for the lock held
// here.
template <class State, class Link>
void LinkBackedCam<State, Link>::announce(std::uint64_t frame_id, double value)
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

// Stores a frame under its id with the capture time from its information record: for channel "cam"
// that is the entry "cam_info". Without such a record the time stays at the clock's epoch.
template <class State, class Link>
void LinkBackedCam<State, Link>::file_frame(unsigned frame_id, frame_data_map data)
{
    const std::string channel = state_->get_accessor()->channel_name;
    data::CamDataInfo::time_point captured{};
    if (const auto found = data.find(channel + "_info"); found != data.end()) {
        // Anything but a camera information record counts as no capture time.
        if (const auto* info = dynamic_cast<const data::CamDataInfo*>(found->second.get())) {
            captured = info->capture_time;
        }
    }
    frame_buffer_->get_mutable_accessor()->insert(frame_id, captured, std::move(data));
}

// Looks first and pauses afterwards, so a timeout of 0 still gives one look and one pause. With a
// timeout of 5 and pauses of exactly 2 ms it looks at 0, 2 and 4 and gives up at 6;
// after_last_pause adds a look at 6, which catches a frame that arrived during that pause.
template <class State, class Link>
frame_data_map LinkBackedCam<State, Link>::poll_frame(std::uint64_t trigger_id, int timeout_ms,
                                                      std::chrono::milliseconds interval, final_look last)
{
    const std::string name = state_->get_accessor()->display_name;
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        // The buffer's accessor is a temporary that ends with this condition, so the buffer is not
        // locked during the pause and frames can be inserted.
        if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
            return std::move(*frame);
        }
        std::this_thread::sleep_for(interval);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started);
        if (waited.count() >= timeout_ms) {
            if (last == final_look::after_last_pause) {
                if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
                    return std::move(*frame);
                }
            }
            log_debug(name + " polling data timeout");
            return {};
        }
    }
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_AcquisitionTime() const
{
    return get_IntegrationTime();
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_temperature() const
{
    return state_->get_accessor()->temperature;
}

template <class State, class Link>
std::string LinkBackedCam<State, Link>::get_ID() const
{
    return id_;
}

template <class State, class Link>
std::string LinkBackedCam<State, Link>::get_DisplayName() const
{
    return state_->get_accessor()->display_name;
}

template <class State, class Link>
std::string LinkBackedCam<State, Link>::get_SensorInfo() const
{
    return state_->get_accessor()->sensor_type;
}

template <class State, class Link>
std::string LinkBackedCam<State, Link>::get_UserField() const
{
    return state_->get_accessor()->user_field;
}

// Asks a copy of the link, so link_mutex_ is not held during is_online; no link counts as
// unavailable.
template <class State, class Link>
bool LinkBackedCam<State, Link>::get_IsAvailable() const
{
    const auto link = current_link();
    return link && link->is_online();
}

template <class State, class Link>
void LinkBackedCam<State, Link>::registerDataCallback(frame_callback callback)
{
    {
        // Waits for a running call: once this returns, the previous callback is not called any more.
        std::unique_lock lock(callback_mutex_);
        std::swap(frame_callback_, callback);
    }
    // `callback` now holds the previous one, destroyed here without the lock.
}

// An empty callback makes announce return early.
template <class State, class Link>
void LinkBackedCam<State, Link>::unregisterDataCallback()
{
    registerDataCallback({});
}

template <class State, class Link>
bool LinkBackedCam<State, Link>::get_Run() const
{
    return state_->get_accessor()->running.value();
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_FPS() const
{
    return state_->get_accessor()->fps.value().value();
}

template <class State, class Link>
setter_result LinkBackedCam<State, Link>::adjust_internalClock(int milliseconds)
{
    return state_->get_mutable_accessor()->clock_adjustment.set(milliseconds);
}

template <class State, class Link>
std::uint32_t LinkBackedCam<State, Link>::get_bandwidth() const
{
    return state_->get_accessor()->bandwidth;
}

template <class State, class Link>
setter_result LinkBackedCam<State, Link>::set_IntegrationTime(double milliseconds)
{
    return change_integration_times(*state_, [&](auto& times) { times.integration_time = milliseconds; });
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_IntegrationTime() const
{
    return state_->get_accessor()->integration_times.value().integration_time.value();
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_IntegrationTimeFacts() const
{
    return state_->get_accessor()->integration_times.value().integration_time_factor.value();
}

template <class State, class Link>
setter_result LinkBackedCam<State, Link>::set_IntegrationTimeFacts(double factor)
{
    return change_integration_times(*state_, [&](auto& times) { times.integration_time_factor = factor; });
}

template <class State, class Link>
double LinkBackedCam<State, Link>::get_Gain() const
{
    return state_->get_accessor()->gain.value().value();
}

template <class State, class Link>
setter_result LinkBackedCam<State, Link>::set_Gain(double gain)
{
    // The current value is copied and then assigned, so whatever it carries besides the number,
    // such as limits, goes into the new setting.
    auto settings = state_->get_mutable_accessor();
    auto value = settings->gain.value();
    value = gain;
    return settings->gain.set(value);
}

template <class State, class Link>
void LinkBackedCam<State, Link>::dropOldBuffers(time_point before)
{
    frame_buffer_->get_mutable_accessor()->dropOlderThan(before);
}

template <class State, class Link>
std::uint64_t LinkBackedCam<State, Link>::get_availableFramesCount() const
{
    return frame_buffer_->get_accessor()->availableFrames();
}

template <class State, class Link>
std::string LinkBackedCam<State, Link>::get_channelName() const
{
    return state_->get_accessor()->channel_name;
}

// The member templates are defined in this source file, so a further pair of state and link needs
// its own line here to link.
template class LinkBackedCam<baumer::Baumer2DeviceState, baumer::Baumer2DeviceLink>;
template class LinkBackedCam<vimba::VimbaDeviceState, vimba::VimbaDeviceLink>;

}  // namespace halvex::mods

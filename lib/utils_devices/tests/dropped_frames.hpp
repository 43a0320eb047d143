#pragma once
// The dropped-frame events a driver raises while a test watches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>

namespace devices_test {

/// The dropped-frame events raised while it lives: (device name, frame id).
class dropped_frames {
public:
    /// `on_event`, if given, is called after each event is recorded, on the event queue's thread.
    explicit dropped_frames(std::function<void()> on_event = {}) : on_event_(std::move(on_event))
    {
        id_ = halvex::get_event_queue().register_external_callback<halvex::common::dropped_frame_event>(
            [this](unsigned long, std::shared_ptr<halvex::common::dropped_frame_event> event) {
                {
                    std::scoped_lock lock(mutex_);
                    seen_.emplace_back(event->component_name(), event->frame_id());
                }
                if (on_event_) {
                    on_event_();
                }
            });
    }
    ~dropped_frames() { halvex::get_event_queue().unregister_callback(id_); }
    dropped_frames(const dropped_frames&) = delete;
    dropped_frames& operator=(const dropped_frames&) = delete;

    /// The events raised so far, once the queue has delivered them.
    std::vector<std::pair<std::string, std::uint64_t>> events()
    {
        halvex::get_event_queue().flush();
        std::scoped_lock lock(mutex_);
        return seen_;
    }
    /// How many the queue has delivered so far, without waiting for it.
    std::size_t delivered()
    {
        std::scoped_lock lock(mutex_);
        return seen_.size();
    }

private:
    std::function<void()> on_event_;
    unsigned long id_ = 0;
    std::mutex mutex_;  // guards seen_
    std::vector<std::pair<std::string, std::uint64_t>> seen_;
};

}  // namespace devices_test

#pragma once
// Replaces a camera's link that gave up reconnecting, on a thread the camera object owns.
#include <mutex>
#include <thread>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::mods::detail {

/// The restart callback of every link reaches the device only through it, so a restart asked for while the device
/// goes away finds nothing to restart. `Device` has `startLink()`. Thread-safe.
template <class Device>
class link_restarter {
public:
    explicit link_restarter(Device* device) : owner_(device) {}

    /// Builds a fresh link on a thread of its own, unless stopped.
    void request()
    {
        std::scoped_lock lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        if (thread_.joinable()) {
            thread_.join();  // the previous restart ended long ago: its link has given up since
        }
        thread_ = std::thread([device = owner_] {
            try {
                device->startLink();
            } catch (...) {
                common::exception_handler(translate("Failed to restart the hardware link."), common::level::error,
                                          false, "vurex_libs");
            }
        });
    }

    /// No restart from now on; waits for a running one.
    void stop()
    {
        std::thread running;
        {
            std::scoped_lock lock(mutex_);
            owner_ = nullptr;
            running = std::move(thread_);
        }
        if (running.joinable()) {
            running.join();
        }
    }

private:
    std::mutex mutex_;  // guards owner_ and thread_
    Device* owner_;
    std::thread thread_;
};

}  // namespace halvex::mods::detail

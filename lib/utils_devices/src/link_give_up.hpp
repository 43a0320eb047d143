#pragma once
// How a device link that gave up reconnecting hands over to the restart of its device.
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <halvex/common/log.hpp>

namespace halvex::mods::detail {

/// Logs that the link of `display_name` gives up and calls `restart` on a thread of its own: the restart replaces
/// the link and so destroys it, so the thread keeps copies of what it needs. A failure of `restart` is logged.
inline void give_up_link(const std::function<void()>& restart, const std::string& display_name)
{
    log_debug(display_name + " Giving up hardware link. Check cables. Trying to reset entire module.");
    std::thread([callback = restart, name = display_name] {
        try {
            if (callback) {
                callback();
            }
        } catch (const std::exception& e) {
            log_error(name + " restart of the hardware link failed: " + e.what());
        } catch (...) {
            log_error(name + " restart of the hardware link failed.");
        }
    }).detach();
}

}  // namespace halvex::mods::detail

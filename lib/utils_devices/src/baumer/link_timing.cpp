/*
 * Holds the discovery and reconnect pauses, 500 ms and 1000 ms unless set, in process-wide
 * atomics; the two are stored one after the other, not as a pair.
 */
#include <halvex/mods/baumer/link_timing.hpp>

#include <atomic>
#include <cstdint>

namespace halvex::mods::baumer {
namespace {
std::atomic<std::int64_t> discovery_pause_ms{500};
std::atomic<std::int64_t> reconnect_pause_ms{1000};
}  // namespace

void set_link_timing(link_timing timing)
{
    discovery_pause_ms = timing.discovery_pause.count();
    reconnect_pause_ms = timing.reconnect_pause.count();
}

link_timing get_link_timing()
{
    return {std::chrono::milliseconds(discovery_pause_ms.load()), std::chrono::milliseconds(reconnect_pause_ms.load())};
}

}  // namespace halvex::mods::baumer

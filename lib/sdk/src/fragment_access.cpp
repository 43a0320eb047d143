/*
 * Keeps one process-wide switch, created on first use and initially off.
 */
#include "fragment_access.hpp"

namespace halvex::sdk {

std::atomic<bool>& allow_access_fragmented() noexcept
{
    static std::atomic<bool> allowed{false};
    return allowed;
}

}  // namespace halvex::sdk

#include <halvex/mods/device.hpp>

namespace halvex::mods {

// A device without queues of its own holds at most the frame in hand.
std::uint64_t IDevice::get_driver_queue_size() const
{
    return 1;
}

std::uint64_t IDevice::get_hardware_queue_size() const
{
    return 1;
}

std::uint64_t IDevice::get_driver_queue_used() const
{
    return 0;
}

std::uint64_t IDevice::get_hardware_queue_used() const
{
    return 0;
}

}  // namespace halvex::mods

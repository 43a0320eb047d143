/*
 * Narrows a 64-bit number to 32 bits or throws with the caller's message; 4294967294 is the
 * largest accepted value.
 */
#include <halvex/common/secure_cast.hpp>

#include <limits>

#include <halvex/common/exceptions.hpp>

namespace halvex::common {

std::uint32_t secure_cast_throwing(std::uint64_t value, const wmessage& message)
{
    if (value >= std::numeric_limits<std::uint32_t>::max()) {
        throw exception_cast_error_underflow(message, 1);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace halvex::common

#pragma once
#include <cstdint>

#include <halvex/common/export.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {

/// Narrows a trigger id to 32 bits: values up to 4294967294 pass unchanged; a larger one throws
/// exception_cast_error_underflow with `message` (the caller's words, not a generic text).
HALVEX_EXPORT std::uint32_t secure_cast_throwing(std::uint64_t value, const wmessage& message);

}  // namespace halvex::common

#pragma once
#include <halvex/common/translation.hpp>

// Messages of the C interface, made at load; `translate` only wraps the text, so no catalogue is needed yet.
namespace halvex::sdk {
/// The last-error text after a success.
inline const wmessage msg_ok = translate("Last function returned 'ok'.");
inline const wmessage msg_unkown = translate("Unknown error.");
}  // namespace halvex::sdk

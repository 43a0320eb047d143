#pragma once
#include <atomic>

namespace halvex::sdk {

/// The switch of the "af" service command: while false (the default), image items that must never be written as
/// side files are hidden from the C interface. Atomic because service commands and readers run on any thread.
std::atomic<bool>& allow_access_fragmented() noexcept;

}  // namespace halvex::sdk

#pragma once
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>

// How a long-lived thread sets up its scheduling, name and processor set. A setting the system refuses
// leaves the thread as it was and is not reported; callers ignore the results. Any thread.
namespace halvex::common::detail {
/// Sets policy `scheduler` (a name of literals::pthread_scheduler_types) with static priority `priority` on a
/// thread; returns the system result (0 or an error number). Throws std::out_of_range for an unknown name.
HALVEX_EXPORT int setThreadPriorityInternal(std::uint64_t native_handle, std::uint8_t priority, std::string scheduler);
/// The same for the calling thread, result dropped. Throws std::out_of_range for an unknown name.
HALVEX_EXPORT void setOwnThreadPriorityInternal(std::uint8_t priority, std::string scheduler);
/// Names a thread; a name over 15 bytes is cut to 15 (at a UTF-8 character boundary) so the system takes it.
/// Returns the system result.
HALVEX_EXPORT int setThreadNameInternal(std::uint64_t native_handle, std::string name);
/// The same for the calling thread, result dropped.
HALVEX_EXPORT void setOwnThreadNameInternal(std::string name);
/// Restricts the calling thread to the listed processors; indices at or above the number of hardware threads
/// (or above 1023) are skipped. An empty list, or one without a usable index, changes nothing.
HALVEX_EXPORT void setOwnThreadCoreAffinityInternal(std::vector<unsigned> cores);
/// Installed main memory in bytes, from "/proc/meminfo"; 8 GiB (with a warning) when it cannot be read.
HALVEX_EXPORT std::int64_t getMemorySize();
/// The "MemTotal" figure of a meminfo text in bytes; empty when there is no such line.
/// Throws std::invalid_argument or std::out_of_range when its number does not convert.
HALVEX_EXPORT std::optional<std::int64_t> parseMemTotal(std::istream& meminfo);
/// `name` cut to at most 15 bytes, never inside a UTF-8 character.
HALVEX_EXPORT std::string truncatedThreadName(const std::string& name);
}  // namespace halvex::common::detail

namespace halvex::common {
/// `detail::setThreadPriorityInternal`, result dropped.
HALVEX_EXPORT void setThreadPriority(std::uint64_t native_handle, std::uint8_t priority, std::string scheduler);
/// `detail::setOwnThreadNameInternal`.
HALVEX_EXPORT void setOwnThreadName(std::string name);
/// `detail::setOwnThreadCoreAffinityInternal`.
HALVEX_EXPORT void setOwnThreadCoreAffinity(std::vector<unsigned> cores);
}  // namespace halvex::common

#pragma once
#include <atomic>
#include <chrono>

#include <halvex/common/export.hpp>

// Waits for an atomic flag by looking at it at a fixed interval, for code whose flags have no condition variable
// to wait on. Every function may run on any thread.
namespace halvex::common {
/// Polls every `interval`: false as soon as `cancel` is set, true as soon as `flag` is set (cancel checked first).
HALVEX_EXPORT bool wait_or_cancel(const std::atomic<bool>& flag, const std::atomic<bool>& cancel,
                                  std::chrono::milliseconds interval);
HALVEX_EXPORT bool wait_or_cancel(std::atomic<bool>& flag, std::atomic<bool>& cancel,
                                  std::chrono::milliseconds interval);
/// As `wait_or_cancel`, waiting for `flag` to be clear.
HALVEX_EXPORT bool wait_or_cancel_inv(const std::atomic<bool>& flag, const std::atomic<bool>& cancel,
                                      std::chrono::milliseconds interval);
HALVEX_EXPORT bool wait_or_cancel_inv(std::atomic<bool>& flag, std::atomic<bool>& cancel,
                                      std::chrono::milliseconds interval);
/// Polls `flag` timeout / interval times (truncated), `interval` apart; true when it was seen set with tries left.
/// A timeout shorter than the interval gives false. A non-positive interval checks the flag once.
HALVEX_EXPORT bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds interval);
HALVEX_EXPORT bool wait_for(std::atomic<bool>& flag, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds interval);
/// As `wait_for`, waiting for `flag` to be clear.
HALVEX_EXPORT bool wait_for_inv(const std::atomic<bool>& flag, std::chrono::milliseconds timeout,
                                std::chrono::milliseconds interval);
HALVEX_EXPORT bool wait_for_inv(std::atomic<bool>& flag, std::chrono::milliseconds timeout,
                                std::chrono::milliseconds interval);
}  // namespace halvex::common

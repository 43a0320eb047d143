#pragma once
// The threads a live context owns and joins.
#include <functional>
#include <thread>

#include <halvex/common/owned_threads.hpp>

namespace halvex::acquisition {

/// The start-script runner, the data handler and the session-setting applier (each started once, from the
/// constructing thread), and the script runners and capture threads (any number, from any thread). Every body is
/// counted while it runs (running_threads.hpp). The owner sets its stop flag before `join_all`.
class context_threads {
public:
    context_threads() = default;
    ~context_threads() { join_all(); }
    context_threads(const context_threads&) = delete;
    context_threads& operator=(const context_threads&) = delete;

    void start_initialization(std::function<void()> body);
    void start_data_handler(std::function<void()> body);
    void start_session_setting_applier(std::function<void()> body);
    /// A script runner or capture thread; throws std::system_error when no thread starts.
    void start_worker(std::function<void()> body);
    /// Joins every thread, workers started meanwhile included; idempotent. Not from one of these threads.
    void join_all() noexcept;

private:
    std::thread initialization_;
    std::thread data_handler_;
    std::thread session_setting_applier_;
    common::OwnedThreads workers_;
};

}  // namespace halvex::acquisition

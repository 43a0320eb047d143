#pragma once
// The threads of the session replay context: the preloader's start and one simulated continuous run.
#include <atomic>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include <halvex/acquisition/session_acquisition_context.hpp>

namespace halvex::acquisition {

/// Starts "SessionPreloader" running `body`, set up with the "other_thread_*" settings (priority and scheduler,
/// then cores, then name) before `body` starts. Throws exception_invalid_argument for an unknown scheduler name,
/// after the thread has ended, so no thread is left running.
std::thread start_preloader(std::function<void()> body);

/// One run of the simulated continuous capture. `on` is this run's own stop flag; `finished` becomes ready when
/// its thread leaves the run.
struct SessionAcquisitionContext::continuous_run {
    std::stop_source stop;  ///< requested when the run is to end; wakes its wait for a preloaded frame
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
};

}  // namespace halvex::acquisition

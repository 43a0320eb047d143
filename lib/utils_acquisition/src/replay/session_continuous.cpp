/*
 * Simulates continuous capture by delivering preloaded frames at the chosen rate from a background
 * thread. continuous() starts a run or asks the current one to stop, and run_continuous() is the
 * body of that thread. Each run has its own stop flag, so a new run can start while an older one
 * is still ending. Numbering and queueing happen under the capture mutex, but waiting for frames
 * and pacing do not, which leaves the context usable in between.
 */
#include <halvex/acquisition/session_acquisition_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>

#include "change_report.hpp"
#include "measurement_numbering.hpp"
#include "replay_measurement.hpp"
#include "replay_threads.hpp"
#include "statistics_calculator.hpp"

namespace halvex::acquisition {
namespace {
using common::relayed_types::update_status;
using microseconds = std::chrono::microseconds;

// How long a stop task waits for the run to end before it reports failure through the future.
constexpr auto stop_wait = std::chrono::seconds(2);
constexpr microseconds longest_period{86'400'000'000};  // one day
constexpr microseconds pacing_step{50'000};
// A remainder below this is not slept, so a frame may come up to one millisecond early.
constexpr microseconds pacing_resolution{1'000};

// Gives back a future that already holds the error, so the caller learns of it through get() and
// not by a throw from continuous().
GenericAcquisitionContext::status_future failed_stop()
{
    std::promise<update_status> failed;
    failed.set_exception(std::make_exception_ptr(
        common::exception_invalid_state(translate("Internal continuous thread not stopping properly."), 1)));
    return failed.get_future().share();
}

/// The frame period at `fps` frames per second; a rate of 0 or below paces at one frame per second.
microseconds frame_period(double fps)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up at one second.
    if (!(fps > 0.0)) {
        return microseconds(1'000'000);
    }
    // Tiny rates are capped before the cast below, whose result might not fit the integer: 0.00001
    // fps would mean 100000 s and becomes one day.
    if (1.0 / fps > 86'400.0) {
        return longest_period;
    }
    // The fraction is cut off: 25 fps gives 40000 microseconds and 30 fps gives 33333.
    return microseconds(static_cast<std::int64_t>(1'000'000.0 / fps));
}
}  // namespace

GenericAcquisitionContext::status_future SessionAcquisitionContext::continuous(bool on)
{
    std::scoped_lock lock(capture_mutex_);
    // Asking for the state already set changes nothing and starts no second run.
    if (on == continuous_.load()) {
        return common::relayed_types::noop_promise();
    }
    // Once shutdown has begun no further task may start, because the tasks use this object.
    if (shutdown_.stop_requested()) {
        return failed_stop();
    }
    if (on) {
        continuous_.store(true);
        log_debug("Acquisition Context: detach simulated continuous capturing thread");
        auto run = std::make_shared<continuous_run>();
        // The previous run, if still ending, watches its own flag; nothing here waits for it.
        tasks_->start([this, run] {
            run_continuous(run);
            // Signalled only after run_continuous() has returned, so a ready future means the run
            // delivers no more frames.
            run->done.set_value();
        });
        current_run_ = std::move(run);
        return common::relayed_types::noop_promise();
    }
    continuous_.store(false);
    log_debug("Acquisition Context: stopping simulated continuous capturing thread");
    if (!current_run_) {
        return common::relayed_types::noop_promise();
    }
    current_run_->stop.request_stop();
    auto stopped = std::make_shared<std::promise<update_status>>();
    auto result = stopped->get_future().share();
    // The wait gets its own task because this method holds capture_mutex_, which the run may need
    // for its last frame; waiting here could hold up the very thread it waits for. The future is
    // copied, as current_run_ may be replaced meanwhile.
    tasks_->start([finished = current_run_->finished, stopped] {
        try {
            if (finished.wait_for(stop_wait) == std::future_status::ready) {
                stopped->set_value(update_status::done);
            } else {
                stopped->set_exception(std::make_exception_ptr(common::exception_invalid_state(
                    translate("Internal continuous thread not stopping properly."), 1)));
            }
        } catch (...) {
            stopped->set_exception(std::current_exception());
        }
    });
    return result;
}

void SessionAcquisitionContext::run_continuous(const std::shared_ptr<continuous_run>& run)
{
    const auto going_on = [this, &run] { return !run->stop.stop_requested() && !shutdown_.stop_requested(); };
    try {
        while (going_on()) {
            const auto t0 = clock_->now();
            // The run's own token is enough for shutdown too, since stop_threads() also requests
            // the stop of the current run.
            auto measurement = take_preloaded(run->stop.get_token());
            if (!measurement) {
                return;  // stopped or shutting down while waiting
            }
            {
                // Locked only once the frame is there, so a slow preloader does not block other
                // users of the mutex.
                std::scoped_lock lock(capture_mutex_);
                advance_numbers(video_no_, sequence_no_);
                name_replayed(*measurement, session_name_, video_no_, sequence_no_);
                mark_replayed_capture(*measurement, sequence_no_);
                // A frame the queue does not take counts as 0 in the statistics, though the
                // numbers have already moved on.
                const bool queued = queue_.push(measurement) == common::push_result::queued;
                statistics_->display_fps(queued ? 1.0 : 0.0, average_.load());
            }
            report_change();
            // Gives up this thread's share of the frame before the pacing wait, so the memory is
            // not held through it.
            measurement.reset();

            if (!going_on()) {
                return;
            }
            const double rate = fps_.load();
            const auto elapsed = std::chrono::duration_cast<microseconds>(clock_->now() - t0);
            // The time spent fetching and queueing counts towards the period: at 25 fps, 12000
            // microseconds of work leave 28000 to wait. A late frame gives a negative value and no
            // wait, and the delay is not made up later.
            auto remaining = frame_period(rate) - elapsed;
            while (going_on() && fps_.load() == rate && remaining >= pacing_resolution) {
                // In steps, so that a new rate is noticed within one; a stop ends the step at once.
                const auto before = clock_->now();
                clock_->sleep_for(std::min(remaining, pacing_step), run->stop.get_token());
                const auto slept = std::chrono::duration_cast<microseconds>(clock_->now() - before);
                // Subtracts the time really slept, and the inner limit ignores a clock that went
                // backwards. From 120000 microseconds, exact steps leave 70000, then 20000, then
                // 0.
                remaining = std::max(remaining - std::max(slept, microseconds(0)), microseconds(0));
            }
            if (!going_on()) {
                return;
            }
            std::this_thread::yield();
        }
    } catch (...) {
        // An exception leaving a thread's function would end the program, so it is reported here
        // and the run ends.
        common::exception_handler(std::string("Session replay: simulated continuous capture stopped."),
                                  common::level::error, false);
    }
}

}  // namespace halvex::acquisition

/*
 * Smooths the interval between frames and the share of successful retrievals, counts dropped
 * measurements, and logs both at a limited rate. Callers on several threads share the figures
 * under one mutex. The updating methods read the clock before locking, and log only after the lock
 * is released, from values copied under it, so a slow log does not hold up the others.
 */
#include "statistics_calculator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::acquisition {
namespace {
// Each pair adds up to 1, apart from rounding, so a steady input leaves the smoothed value
// unchanged.
struct weights {
    double fresh;
    double old;
};

/// The smoothing weights by the current mean interval: the longer the interval, the more a new value counts.
weights weights_for(double mean_interval_ms)
{
    // The bounds are exclusive: the starting mean of exactly 1000 ms gets the next pair, 0.25 and
    // 0.75.
    if (mean_interval_ms > 1000.0) {
        return {0.5, 0.5};
    }
    if (mean_interval_ms > 200.0) {
        return {0.25, 0.75};
    }
    // Single-precision figures, as the statistics have always been smoothed with.
    if (mean_interval_ms > 100.0) {
        return {static_cast<double>(1.0f - 0.82f), static_cast<double>(0.82f)};
    }
    if (mean_interval_ms > 50.0) {
        return {static_cast<double>(1.0f - 0.92f), static_cast<double>(0.92f)};
    }
    return {static_cast<double>(1.0f - 0.99f), static_cast<double>(0.99f)};
}
}  // namespace

statistics_calculator::statistics_calculator(clock_function now) : now_(std::move(now))
{
    last_update_ = now_();
    last_print_ = last_update_;
}

void statistics_calculator::display_fps(double ratio, std::uint32_t averaging)
{
    const auto now = now_();
    double frame_rate = 0.0;
    double defective = 0.0;
    {
        std::scoped_lock lock(mutex_);
        const auto elapsed_ms = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last_update_).count());
        last_update_ = now;
        const weights w = weights_for(mean_interval_ms_);
        const double count = static_cast<double>(std::max<std::uint32_t>(1, averaging));
        // Example: 400 ms after a reset with averaging 4, the mean becomes 100 * 0.25 + 1000 *
        // 0.75 = 775 ms.
        mean_interval_ms_ = (elapsed_ms / count) * w.fresh + mean_interval_ms_ * w.old;
        delivery_ratio_ = w.old * delivery_ratio_ + w.fresh * ratio;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_print_) <= print_interval_) {
            return;
        }
        last_print_ = now;
        // Rounds 1000 / mean to two decimals: a mean of 30 ms gives 3333 / 100 = 33.33 Hz.
        frame_rate = std::round(100000.0 / mean_interval_ms_) / 100.0;
        defective = 100.0 - std::round(delivery_ratio_ * 10000.0) / 100.0;
    }
    log_info(wformat(translate("From camera {1,num=fix,p=2,w=5} Hz | Defective: {2,num=fix,p=2,w=6}%")) % frame_rate %
                 defective,
             "vurex_libs");
}

void statistics_calculator::reset()
{
    const auto now = now_();
    std::scoped_lock lock(mutex_);
    delivery_ratio_ = 1.0;
    mean_interval_ms_ = 1000.0;
    // The time of the last print is kept, so a reset neither hastens nor delays the next log line.
    last_update_ = now;
}

double statistics_calculator::delivery_ratio() const
{
    std::scoped_lock lock(mutex_);
    return delivery_ratio_;
}

double statistics_calculator::mean_interval_ms() const
{
    std::scoped_lock lock(mutex_);
    return mean_interval_ms_;
}

void statistics_calculator::count_dropped()
{
    const auto now = now_();
    std::uint64_t report = 0;
    std::uint64_t total = 0;
    {
        std::scoped_lock lock(mutex_);
        ++dropped_;
        ++dropped_unreported_;
        // The first drop finds no earlier warning and reports at once. Later ones within a second
        // only add up: after a warning, four silent drops and a fifth past the second are reported
        // together as 5.
        if (last_drop_warning_ && now - *last_drop_warning_ < std::chrono::seconds(1)) {
            return;
        }
        last_drop_warning_ = now;
        report = std::exchange(dropped_unreported_, 0);
        total = dropped_;
    }
    log_warning(wformat(translate("The measurement queue is full: {1} measurements dropped since the last report, {2} "
                                  "in all. Take measurements sooner or raise the queue size.")) %
                    report % total,
                "vurex_libs");
}

std::uint64_t statistics_calculator::dropped_count() const
{
    std::scoped_lock lock(mutex_);
    return dropped_;
}

}  // namespace halvex::acquisition

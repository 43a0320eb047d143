/*
 * Works out a new integration time from the brightness of a measurement, or returns nothing when
 * no change is due. A measurement first has to be captured late enough after the last correction
 * or reset, and corrections are limited in rate; only then are its metrics computed and turned
 * into a moderated, optionally capped time. The time of the last correction is the shared state
 * behind this: its lock is held for a whole calculation, so calculations and resets run one after
 * another. The compensation factors are atomics and can be changed meanwhile.
 */
#include <halvex/acquisition/auto_exposure_calculator.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include <halvex/common/level.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/data/measurement.hpp>

namespace halvex::acquisition {
namespace {
/// ctime's text (local time, with its line break), ":" and the milliseconds within the second. ctime_r: the data
/// handler thread calls this while other threads may format times.
std::string ctime_text(AutoExposureCalculator::time_point time)
{
    // Splitting off whole seconds leaves the milliseconds as the remainder. They are not padded:
    // 12.045 s ends in ":45". If ctime_r fails, the text is just the colon and the milliseconds.
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    char buffer[64] = {};
    if (ctime_r(&t, buffer) == nullptr) {
        buffer[0] = '\0';
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
    return std::string(buffer) + ":" + std::to_string(ms);
}

// Lets calculate() skip building its longer debug texts when they would not be logged.
bool debug_enabled()
{
    return get_global_loglevel() >= common::level::debug;
}
}  // namespace

struct AutoExposureCalculator::Impl {
    Impl(metrics_function m, clock_function c)
        : clock(std::move(c)), last_correction(common::locked_type<time_point>::make_shared(clock())),
          metrics(std::move(m))
    {
        auto& settings = common::settings_file::instance("");
        apply_limit = settings.get(common::literals_settings_file::apply_auto_exposure_exposure_limit);
        exposure_limit_ms = settings.get(common::literals_settings_file::auto_exposure_exposure_limit);
        max_corrections_per_second = settings.get(common::literals_settings_file::auto_max_fps);
        moderation_base = settings.get<double>("AutoExposureModeration", 0.99);
    }

    // Must stay declared before `last_correction`, whose initializer calls it; members are
    // initialized in declaration order.
    clock_function clock;
    // Starts at the construction time, so measurements captured before that are skipped. Its lock
    // also serializes calculate() and reset_to_now().
    std::shared_ptr<common::locked_type<time_point>> last_correction;
    bool apply_limit = true;
    double exposure_limit_ms = 500.0;
    // Atomic because the setters and getters reach them without the lock that calculate() holds.
    std::atomic<double> compensation_1{1.0};
    std::atomic<double> compensation_2{1.0};
    double max_corrections_per_second = 3.0;
    double moderation_base = 0.99;
    metrics_function metrics;
};

AutoExposureCalculator::AutoExposureCalculator(metrics_function metrics, clock_function clock)
    : impl_(std::make_unique<Impl>(std::move(metrics), std::move(clock)))
{
}

AutoExposureCalculator::~AutoExposureCalculator() = default;

AutoExposureCalculator::time_point AutoExposureCalculator::system_now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Returns the new integration time in ms, or nothing when the present one should stay. The early
// returns leave the last correction time alone, so a skipped measurement does not delay the next
// one.
std::optional<double> AutoExposureCalculator::calculate(const std::shared_ptr<data::Measurement>& measurement,
                                                        double integration_time_ms, std::uint64_t frame_count)
{
    auto last_correction = impl_->last_correction->get_mutable_accessor();
    const time_point now = impl_->clock();
    const time_point last = *last_correction;
    const time_point capture = measurement->getCaptureTime();
    // Time for `frame_count` frames plus 100 ms, rounded up. Three frames of 20 ms give 3 * 20 +
    // 100 = 160 ms, and with the extra 100 microseconds a capture counts from 160.1 ms after the
    // last correction.
    const auto settle_ms = static_cast<std::uint32_t>(
        std::ceil(static_cast<double>(frame_count) * integration_time_ms + 100.0));
    const time_point earliest = last + std::chrono::milliseconds(settle_ms) + std::chrono::microseconds(100);
    if (debug_enabled()) {
        log_debug("apply_auto_exposure  recording_time=" + ctime_text(capture) +
                  " minimum_time=" + ctime_text(earliest));
    }
    if (capture < earliest) {
        log_debug("apply_auto_exposure issued with a measurement recorded before setting the integration time the "
                  "last time. Skipping.");
        return std::nullopt;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
    const auto elapsed_ms = elapsed / 1'000'000;
    // Compares whole milliseconds: at 3 corrections per second the limit is 333.3 ms, so 333 is
    // still too early and 334 passes. Checked before the metrics are computed, which spares that
    // work for measurements that come too soon.
    if (static_cast<double>(elapsed_ms) < 1000.0 / impl_->max_corrections_per_second) {
        log_debug("apply_auto_exposure duration stop criterium");
        return std::nullopt;
    }
    const data::AutoExposureMetrics metrics = impl_->metrics(measurement);
    const double compensation_1 = impl_->compensation_1.load();
    const double compensation_2 = impl_->compensation_2.load();
    if (debug_enabled()) {
        std::ostringstream text;
        text << "apply_auto_exposure metrics: intensityDeviation = " << metrics.intensityDeviation
             << " overExposureFraction=" << metrics.overExposureFraction << " autoExpComp=" << compensation_1
             << " autoExpComp2=" << compensation_2;
        log_debug(text.str());
    }
    if (metrics.intensityDeviation < 0.0) {
        log_debug("apply_auto_exposure deviaiton below 0 -> ignroe AE");
        return std::nullopt;
    }
    const double old = measurement->get_integrationTime();
    const double ratio = metrics.intensityDeviation / old;
    // The integer division counts whole seconds, so within the first second the exponent is 0 and
    // the correction applies in full. The longer the last correction lies back, the more weight
    // the old time keeps.
    const double moderation = std::pow(impl_->moderation_base, static_cast<double>(elapsed / 1'000'000'000));
    std::ostringstream decision;
    decision << "apply_auto_exposure decision: ";
    std::optional<double> result;
    // Deviations from 0.95 to 1.05 count as good enough, which keeps the time from changing with
    // small fluctuations.
    if (metrics.intensityDeviation > 1.05 || metrics.intensityDeviation < 0.95) {
        // Amounts to old * compensations / deviation. With old = 10 ms, a deviation of 0.5 and
        // both compensations 1, the ratio is 0.05 and the corrected time 20 ms. After 10 s and a
        // base of 0.99 the moderation is about 0.904, which gives about 19.04 ms.
        const double corrected = (compensation_1 * compensation_2) / ratio;
        double moderated = (1.0 - moderation) * old + moderation * corrected;
        decision << " apply integration correction... "
                 << " old_int: " << old << " new_int: " << corrected << " new_int_moderated: " << moderated
                 << " duration: " << elapsed_ms << " moderation: " << moderation;
        // The cap applies to the moderated value, the one that is returned; the corrected value in
        // the log may lie above it.
        if (impl_->apply_limit && moderated > impl_->exposure_limit_ms) {
            log_debug("Truncating auto exposure to " + std::to_string(impl_->exposure_limit_ms));
            moderated = impl_->exposure_limit_ms;
        }
        // The smallest change worth returning shrinks as the time grows: at 10 ms it must exceed
        // 0.001 ms, at 0.1 ms it must exceed 0.1 ms.
        if (std::abs(moderated - old) * old > 0.01) {
            result = moderated;
        }
    } else {
        decision << " skipping exposure time correction, good enough now";
    }
    // From here the rate limit and the settling time start again even when nothing is returned, so
    // a measurement found good enough also holds back the next evaluation.
    log_debug(decision.str());
    *last_correction = now;
    return result;
}

// Makes calculate() ignore measurements captured before now plus the settling time. Waits while a
// calculation holds the lock.
void AutoExposureCalculator::reset_to_now()
{
    auto last_correction = impl_->last_correction->get_mutable_accessor();
    *last_correction = impl_->clock();
}

void AutoExposureCalculator::set_auto_exp_comp(double value)
{
    impl_->compensation_1.store(value);
}

void AutoExposureCalculator::set_auto_exp_comp_2(double value)
{
    impl_->compensation_2.store(value);
}

double AutoExposureCalculator::get_auto_exp_comp() const
{
    return impl_->compensation_1.load();
}

double AutoExposureCalculator::get_auto_exp_comp_2() const
{
    return impl_->compensation_2.load();
}
}  // namespace halvex::acquisition

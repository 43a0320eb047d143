#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/auto_exposure_metrics.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::acquisition {
/// Decides, per finished measurement, whether the integration time should change so that the camera-line module's
/// intensity deviation approaches 1. Ignores measurements taken before the last change could act and corrects at
/// most "auto_exp_max_fps" times per second. Settings are read once, at construction. Thread-safe: `calculate` and
/// `reset_to_now` exclude each other; the compensations are atomic.
class HALVEX_EXPORT AutoExposureCalculator {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    using metrics_function = std::function<data::AutoExposureMetrics(const std::shared_ptr<data::Measurement>&)>;
    using clock_function = std::function<time_point()>;

    /// `clock` gives "now" (the system clock by default); the last-correction time starts at its first reading.
    explicit AutoExposureCalculator(metrics_function metrics, clock_function clock = system_now);
    ~AutoExposureCalculator();
    AutoExposureCalculator(const AutoExposureCalculator&) = delete;
    AutoExposureCalculator& operator=(const AutoExposureCalculator&) = delete;

    /// The new integration time in ms, or nothing to keep the current one. `integration_time_ms` and
    /// `frame_count` are those the measurement was taken with. Errors of the metrics function reach the caller and
    /// leave the last-correction time unchanged.
    std::optional<double> calculate(const std::shared_ptr<data::Measurement>& measurement, double integration_time_ms,
                                    std::uint64_t frame_count);
    /// Restarts the timing: the last-correction time becomes now.
    void reset_to_now();

    void set_auto_exp_comp(double value);
    void set_auto_exp_comp_2(double value);
    double get_auto_exp_comp() const;
    double get_auto_exp_comp_2() const;

    static time_point system_now();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::acquisition

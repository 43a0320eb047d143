#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace halvex::acquisition {

/// The smoothed frame rate and share of successful device retrievals of an acquisition context, logged at most
/// every print interval. Thread-safe: the data handler updates it while a driver thread resets it.
class statistics_calculator {
public:
    using clock = std::chrono::steady_clock;
    using clock_function = std::function<clock::time_point()>;

    /// `now` gives the time (the steady clock by default); both time stamps start at its first reading.
    explicit statistics_calculator(clock_function now = clock::now);

    /// One trigger record: `ratio` of its retrievals delivered data; `averaging` frames make a measurement (a count
    /// below 1 counts as 1). Logs "From camera ... Hz | Defective: ...%" when the print interval has passed.
    void display_fps(double ratio, std::uint32_t averaging);
    /// Back to delivery ratio 1.0 and mean interval 1000 ms, measured from now.
    void reset();

    double delivery_ratio() const;
    double mean_interval_ms() const;

    /// One measurement the full measurement queue could not take. Counted; logs a warning with the number dropped
    /// since the last such warning at the first drop and then at most once a second. Not undone by `reset`.
    void count_dropped();
    /// Measurements dropped so far.
    std::uint64_t dropped_count() const;

private:
    clock_function now_;
    mutable std::mutex mutex_;  // guards the fields below
    double delivery_ratio_ = 1.0;
    double mean_interval_ms_ = 1000.0;
    clock::time_point last_update_;
    std::chrono::milliseconds print_interval_{10000};
    clock::time_point last_print_;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_unreported_ = 0;
    std::optional<clock::time_point> last_drop_warning_;
};

}  // namespace halvex::acquisition

#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

// Values relayed to the thread that applies them (a device's driver thread), and the outcome of each change.
namespace halvex::common {

namespace relayed_types {
/// How one change of a relayed value ended; a future of it may instead hold the failure of the change.
enum class update_status : std::int32_t {
    done = 0,        ///< the change took effect, or there was nothing to apply
    overwritten = 1  ///< a newer change of the same value came before this one was answered
};

/// A future that holds `done` already: the answer to a change that needs no work.
inline std::shared_future<update_status> noop_promise()
{
    std::promise<update_status> answered;
    answered.set_value(update_status::done);
    return answered.get_future().share();
}
}  // namespace relayed_types

/// A value with the promise of an outcome for its latest change: the asking thread changes it and keeps the future,
/// the applying thread answers. Not synchronised: every use sits under the lock of the record that holds it, so the
/// test of `pending` and the answer happen under the same lock as the change that replaces the promise. Destroying it
/// with a change unanswered leaves that change's future with a broken promise.
template <class T>
class relayed {
public:
    using status_future = std::shared_future<relayed_types::update_status>;

    relayed() = default;

    /// A new change: answers a pending one `overwritten`, and returns the new change's future.
    status_future set(T value)
    {
        change(std::move(value));
        return promise_.get_future().share();
    }
    /// The same change, for a writer that does not want the future.
    relayed& operator=(T value)
    {
        change(std::move(value));
        return *this;
    }
    /// Answers the latest change with a failure; nothing happens when it is answered already.
    void set_exception(std::exception_ptr failure)
    {
        if (pending_) {
            pending_ = false;
            promise_.set_exception(std::move(failure));
        }
    }
    /// Answers the latest change with a failure and puts back the value that change replaced: the applying side
    /// refused it, so readers see the value in force, not the refused one. Nothing happens when it is answered
    /// already.
    void refuse(std::exception_ptr failure)
    {
        if (pending_) {
            value_ = replaced_;
            set_exception(std::move(failure));
        }
    }
    /// Answers the latest change; nothing happens when it is answered already.
    void answer(relayed_types::update_status status)
    {
        if (pending_) {
            pending_ = false;
            promise_.set_value(status);
        }
    }

    const T& value() const noexcept { return value_; }
    /// Whether the latest change waits for its answer.
    bool pending() const noexcept { return pending_; }

private:
    void change(T value)
    {
        answer(relayed_types::update_status::overwritten);
        replaced_ = std::move(value_);
        value_ = std::move(value);
        pending_ = true;
        promise_ = std::promise<relayed_types::update_status>();
    }

    T value_{};
    T replaced_{};  // the value before the latest change
    bool pending_ = false;
    std::promise<relayed_types::update_status> promise_;
};

/// A number held between a minimum and a maximum. A value that is not a number compares false both ways and is
/// kept as it is; callers that must refuse one test it themselves. Not synchronised, like `relayed`.
template <class T>
class clampy {
public:
    /// Value and minimum the smallest positive value of T (0 for unsigned types), maximum the largest.
    clampy() = default;

    /// Stores `value` clamped into the limits.
    clampy& operator=(T value)
    {
        value_ = clamped(value);
        return *this;
    }
    /// New limits, the value clamped into them. Throws exception_invalid_value (nothing changes) unless
    /// `minimum` < `maximum`.
    void set_limits(T minimum, T maximum)
    {
        if (!(maximum > minimum)) {
            log_debug("halvex::clampy received invalid limits: minimum >= maximum (min=" + format(minimum) +
                      ", max=" + format(maximum) + ")");
            throw exception_invalid_value(translate("invalid value exception"), 1);
        }
        minimum_ = minimum;
        maximum_ = maximum;
        value_ = clamped(value_);
    }

    T value() const noexcept { return value_; }
    T minimum() const noexcept { return minimum_; }
    T maximum() const noexcept { return maximum_; }

private:
    T clamped(T value) const
    {
        if (minimum_ > value) {
            return minimum_;
        }
        if (maximum_ < value) {
            return maximum_;
        }
        return value;
    }

    static std::string format(T number)
    {
        if constexpr (std::is_floating_point_v<T>) {
            return printed("%f", static_cast<double>(number));
        } else if constexpr (std::is_unsigned_v<T>) {
            return printed("%u", static_cast<unsigned>(number));
        } else {
            return std::to_string(number);
        }
    }
    template <class Number>
    static std::string printed(const char* pattern, Number number)
    {
        std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, number)), '\0');
        std::snprintf(text.data(), text.size() + 1, pattern, number);
        return text;
    }

    T value_ = std::numeric_limits<T>::min();
    T minimum_ = std::numeric_limits<T>::min();
    T maximum_ = std::numeric_limits<T>::max();
};

}  // namespace halvex::common

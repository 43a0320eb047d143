#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace halvex::common {

/// A value built from a stored argument on its first use. The builder runs at most once successfully; a builder
/// that throws leaves the object unbuilt (the exception passes through) and the next `get()` tries again.
/// Thread-safe: two threads asking at once see one build, the second waits for it; once built, the value is read
/// without the lock (sections of a calibration are read per measurement, by many threads). A builder must not call
/// `get()` of the object it builds.
template <class Value, class Argument>
class lazy_type {
public:
    using builder_type = std::function<Value(Argument)>;

    lazy_type() = default;
    lazy_type(builder_type builder, Argument argument) : builder_(std::move(builder)), argument_(std::move(argument)) {}

    /// Copies the builder, the argument and, when built, the value.
    lazy_type(const lazy_type& other)
    {
        std::scoped_lock lock(other.mutex_);
        builder_ = other.builder_;
        argument_ = other.argument_;
        value_ = other.value_;
        built_.store(value_.has_value(), std::memory_order_release);
    }
    lazy_type& operator=(const lazy_type& other)
    {
        if (this != &other) {
            std::scoped_lock lock(mutex_, other.mutex_);
            builder_ = other.builder_;
            argument_ = other.argument_;
            value_ = other.value_;
            built_.store(value_.has_value(), std::memory_order_release);
        }
        return *this;
    }
    /// The value goes before the builder.
    ~lazy_type() = default;

    /// The value, built first if need be; returned by copy. Throws what the builder throws
    /// (std::bad_function_call without builder).
    Value get() const
    {
        // A built value never changes again, so a reader that sees built_ (acquire) needs no lock.
        if (built_.load(std::memory_order_acquire)) {
            return *value_;
        }
        // Held on purpose while the builder runs, so a concurrent caller waits for this build instead of
        // building the same value again.
        std::scoped_lock lock(mutex_);
        if (!value_) {
            value_.emplace(builder_(argument_));
            built_.store(true, std::memory_order_release);
        }
        return *value_;
    }

    /// Whether the value has been built.
    bool is_built() const { return built_.load(std::memory_order_acquire); }

private:
    mutable std::mutex mutex_;  // guards building value_ (builder_ and argument_ change only by assignment)
    mutable std::atomic<bool> built_{false};  // set once value_ is built; from then on value_ is only read
    builder_type builder_;
    Argument argument_{};
    mutable std::optional<Value> value_;  // declared last: destroyed first
};

}  // namespace halvex::common

#pragma once
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {

/// A value guarded by one exclusive lock, reached only through scoped accessors. A second accessor requested by the
/// thread that already holds one is refused with exception_lock_error instead of deadlocking. Thread-safe.
/// Never copied or moved; shared through std::shared_ptr.
template <class T>
class locked_type {
public:
private:
    /// Holds the value lock; takes the lock off the thread's list before the lock is released.
    class guard {
    public:
        guard(std::unique_lock<std::timed_mutex> lock, const void* owner_key) : lock_(std::move(lock)), key_(owner_key)
        {
        }
        guard(guard&& other) noexcept : lock_(std::move(other.lock_)), key_(std::exchange(other.key_, nullptr)) {}
        guard& operator=(guard&&) = delete;
        ~guard()
        {
            if (key_ != nullptr) {
                forget_held(key_);
            }
        }

    private:
        std::unique_lock<std::timed_mutex> lock_;
        const void* key_;
    };

public:
    /// Read and write access; the lock ends with the accessor.
    class mutable_accessor {
    public:
        T& operator*() const noexcept { return *value_; }
        T* operator->() const noexcept { return value_; }

    private:
        friend class locked_type;
        mutable_accessor(guard held, T* value) : guard_(std::move(held)), value_(value) {}
        guard guard_;
        T* value_;
    };

    /// Read access; exclusive like the mutable accessor (there is no shared reading).
    class const_accessor {
    public:
        const T& operator*() const noexcept { return *value_; }
        const T* operator->() const noexcept { return value_; }

    private:
        friend class locked_type;
        const_accessor(guard held, const T* value) : guard_(std::move(held)), value_(value) {}
        guard guard_;
        const T* value_;
    };

    explicit locked_type(std::unique_ptr<T> value) : value_(std::move(value)) {}
    locked_type(const locked_type&) = delete;
    locked_type& operator=(const locked_type&) = delete;
    ~locked_type() = default;

    template <class... Args>
    static std::shared_ptr<locked_type> make_shared(Args&&... args)
    {
        return std::make_shared<locked_type>(std::make_unique<T>(std::forward<Args>(args)...));
    }

    /// Waits without limit. Throws exception_lock_error when this thread holds the lock already,
    /// exception_invalid_argument when there is no value.
    mutable_accessor get_mutable_accessor() { return mutable_accessor(acquire({}), value_.get()); }
    const_accessor get_accessor() { return const_accessor(acquire({}), value_.get()); }

    /// Waits at most `timeout`; throws exception_lock_timeout when it runs out.
    template <class Rep, class Period>
    mutable_accessor get_mutable_accessor(std::chrono::duration<Rep, Period> timeout)
    {
        return mutable_accessor(acquire(std::chrono::system_clock::now() + timeout), value_.get());
    }

private:
    using deadline = std::optional<std::chrono::system_clock::time_point>;

    [[noreturn]] static void refuse_reentry()
    {
        const wmessage message = translate("Lock already called from this thread.");
        log_fatal(message, "vurex_libs");
        throw exception_lock_error(message, 1);
    }

    // The locks a thread holds, kept by the thread itself: the re-entry check reads no memory that other threads
    // write, so it costs no cache traffic on a contended lock. A thread rarely holds more than one or two.
    static std::vector<const void*>& held_by_this_thread() noexcept
    {
        thread_local std::vector<const void*> held;
        return held;
    }
    static void forget_held(const void* key) noexcept
    {
        auto& held = held_by_this_thread();
        if (const auto entry = std::find(held.begin(), held.end(), key); entry != held.end()) {
            held.erase(entry);
        }
    }

    guard acquire(deadline until)
    {
        auto& held = held_by_this_thread();
        if (std::find(held.begin(), held.end(), this) != held.end()) {
            refuse_reentry();
        }
        std::unique_lock<std::timed_mutex> lock(value_mutex_, std::defer_lock);
        try {
            if (until) {
                if (!lock.try_lock_until(*until)) {
                    const wmessage message = translate("Lock timed out.");
                    log_error(message, "vurex_libs");
                    throw exception_lock_timeout(message, 1);
                }
            } else {
                lock.lock();
            }
        } catch (const std::system_error&) {
            refuse_reentry();
        }
        held.push_back(this);  // may throw bad_alloc: `lock` still unlocks on the way out
        guard taken(std::move(lock), this);
        if (!value_) {
            throw exception_invalid_argument(translate("invalid argument exception"), 1);  // `taken` unlocks
        }
        return taken;
    }

    std::timed_mutex value_mutex_;  // guards *value_
    std::unique_ptr<T> value_;
};

}  // namespace halvex::common

#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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
    /// Holds the value lock; clears the owner record before the lock is released.
    class guard {
    public:
        guard(std::unique_lock<std::timed_mutex> lock, std::atomic<std::thread::id>* owner)
            : lock_(std::move(lock)), owner_(owner)
        {
        }
        guard(guard&& other) noexcept : lock_(std::move(other.lock_)), owner_(std::exchange(other.owner_, nullptr)) {}
        guard& operator=(guard&&) = delete;
        ~guard()
        {
            if (owner_ != nullptr) {
                owner_->store(std::thread::id{});
            }
        }

    private:
        std::unique_lock<std::timed_mutex> lock_;
        std::atomic<std::thread::id>* owner_;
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

    guard acquire(deadline until)
    {
        // The owner record names the thread holding the value lock and is cleared before the lock is released,
        // so a thread finds itself there only while it holds the lock.
        if (owner_.load() == std::this_thread::get_id()) {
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
        owner_.store(std::this_thread::get_id());
        guard held(std::move(lock), &owner_);
        if (!value_) {
            throw exception_invalid_argument(translate("invalid argument exception"), 1);  // `held` unlocks
        }
        return held;
    }

    std::timed_mutex value_mutex_;  // guards *value_
    std::atomic<std::thread::id> owner_{};
    std::unique_ptr<T> value_;
};

}  // namespace halvex::common

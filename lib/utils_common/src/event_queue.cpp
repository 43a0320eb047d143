#include <halvex/common/event_queue.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/thread_tools.hpp>

#include "exception_text.hpp"

namespace halvex::common {

event_base::~event_base() = default;

namespace {

bool is_power_of_two(std::uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

struct event_queue::Impl {
    struct Subscription {
        unsigned long id;
        std::shared_ptr<const subscriber> callback;
        std::shared_ptr<bool> removed;  // guarded by state_mutex: once set, the callback is not called again
    };

    explicit Impl(std::size_t bound) : capacity(std::max<std::size_t>(bound, 1)) {}

    std::size_t capacity;

    std::mutex state_mutex;            // guards pending, stopped, the counters and the delivery rounds
    std::condition_variable work;      // consumer: an event arrived or stop
    std::condition_variable progress;  // flush / unregister: a round ended or the consumer ended
    std::deque<std::shared_ptr<event_base>> pending;
    bool stopped = false;
    bool consumer_ended = false;
    std::uint64_t queued = 0;   // events accepted into the pending list
    std::uint64_t handled = 0;  // of those: delivered or dropped
    std::uint64_t dropped = 0;
    std::uint64_t delivered = 0;
    std::uint64_t rounds_started = 0;
    std::uint64_t rounds_finished = 0;
    unsigned long calling = 0;  // the subscription whose callback runs now; 0 for none

    mutable std::mutex subscription_mutex;  // guards subscriptions and next_id
    std::vector<Subscription> subscriptions;
    unsigned long next_id = 1;

    std::thread::id consumer_id;
    std::jthread consumer;

    /// Counts one drop; returns the new count when it is worth a warning (1, 2, 4, ...), else 0.
    std::uint64_t count_drop_locked()
    {
        ++dropped;
        return is_power_of_two(dropped) ? dropped : 0;
    }

    static void warn_dropped(std::uint64_t count, const char* why)
    {
        if (count != 0) {
            halvex::log_warning(std::string("Event queue dropped an event (") + why + "); " + std::to_string(count) +
                                " dropped so far");
        }
    }

    std::vector<Subscription> snapshot() const
    {
        std::scoped_lock lock(subscription_mutex);
        return subscriptions;
    }

    // Runs on the consumer thread.
    void run(const std::stop_token& token)
    {
        try {
            detail::setOwnThreadNameInternal("EventQueue");
            std::unique_lock lock(state_mutex);
            while (true) {
                work.wait(lock, [&] { return stopped || token.stop_requested() || !pending.empty(); });
                if (stopped || token.stop_requested()) {
                    break;
                }
                auto event = std::move(pending.front());
                pending.pop_front();
                ++rounds_started;
                lock.unlock();

                for (const auto& subscription : snapshot()) {
                    {
                        // Removed while the round went on: not called, as its remover was promised.
                        std::scoped_lock calling_lock(state_mutex);
                        if (*subscription.removed) {
                            continue;
                        }
                        calling = subscription.id;
                    }
                    try {
                        (*subscription.callback)(subscription.id, event);
                    } catch (...) {
                        halvex::log_warning("Event subscription " + std::to_string(subscription.id) +
                                            " failed: " + detail::describe(std::current_exception()));
                    }
                    {
                        std::scoped_lock calling_lock(state_mutex);
                        calling = 0;
                    }
                    progress.notify_all();
                }
                event.reset();

                lock.lock();
                ++delivered;
                ++handled;
                ++rounds_finished;
                progress.notify_all();
            }
            const auto left = pending.size();
            dropped += left;
            handled += left;
            pending.clear();
            consumer_ended = true;
            progress.notify_all();
            lock.unlock();
            if (left != 0) {
                halvex::log_warning("Event queue stopped with " + std::to_string(left) + " undelivered events");
            }
        } catch (...) {
            halvex::log_error("Event queue thread ended: " + detail::describe(std::current_exception()));
            std::scoped_lock lock(state_mutex);
            consumer_ended = true;
            progress.notify_all();
        }
    }
};

event_queue::event_queue(std::size_t capacity) : impl_(std::make_unique<Impl>(capacity))
{
    impl_->consumer = std::jthread([impl = impl_.get()](std::stop_token token) { impl->run(token); });
    impl_->consumer_id = impl_->consumer.get_id();
}

event_queue::~event_queue()
{
    stop();
}

void event_queue::push(std::shared_ptr<event_base> event)
{
    if (!event) {
        return;
    }
    std::uint64_t warn = 0;
    const char* why = "queue full";
    {
        std::scoped_lock lock(impl_->state_mutex);
        if (impl_->stopped) {
            warn = impl_->count_drop_locked();
            why = "queue stopped";
        } else {
            ++impl_->queued;
            if (impl_->pending.size() >= impl_->capacity) {
                impl_->pending.pop_front();  // the oldest goes, so the newest news is kept
                ++impl_->handled;
                warn = impl_->count_drop_locked();
            }
            impl_->pending.push_back(std::move(event));
        }
    }
    impl_->work.notify_one();
    Impl::warn_dropped(warn, why);
}

void event_queue::require_callback(bool present) const
{
    if (!present) {
        throw exception_invalid_argument("An event subscription needs a callback", 1);
    }
}

unsigned long event_queue::subscribe(subscriber callback)
{
    require_callback(static_cast<bool>(callback));
    auto shared = std::make_shared<const subscriber>(std::move(callback));
    std::scoped_lock lock(impl_->subscription_mutex);
    const unsigned long id = impl_->next_id++;
    impl_->subscriptions.push_back({id, std::move(shared), std::make_shared<bool>(false)});
    return id;
}

void event_queue::unregister_callback(unsigned long id)
{
    std::shared_ptr<bool> removed;
    {
        std::scoped_lock lock(impl_->subscription_mutex);
        auto& list = impl_->subscriptions;
        const auto it = std::find_if(list.begin(), list.end(), [id](const auto& s) { return s.id == id; });
        if (it == list.end()) {
            return;
        }
        removed = it->removed;
        list.erase(it);
    }
    std::unique_lock lock(impl_->state_mutex);
    *removed = true;
    if (std::this_thread::get_id() == impl_->consumer_id) {
        return;  // from a callback: never waits for the delivery it is part of
    }
    // Only a call of this very callback that runs now is waited for, so a caller holding a lock that another
    // subscription's callback takes does not wait for that one.
    impl_->progress.wait(lock, [&] { return impl_->calling != id || impl_->consumer_ended; });
}

bool event_queue::flush()
{
    if (std::this_thread::get_id() == impl_->consumer_id) {
        return false;
    }
    std::unique_lock lock(impl_->state_mutex);
    const auto target = impl_->queued;
    impl_->progress.wait(lock, [&] { return impl_->handled >= target || impl_->consumer_ended; });
    return impl_->handled >= target && !impl_->stopped;
}

void event_queue::stop()
{
    {
        std::scoped_lock lock(impl_->state_mutex);
        impl_->stopped = true;
    }
    impl_->work.notify_all();
    if (std::this_thread::get_id() != impl_->consumer_id && impl_->consumer.joinable()) {
        impl_->consumer.join();
    }
}

std::uint64_t event_queue::dropped_count() const
{
    std::scoped_lock lock(impl_->state_mutex);
    return impl_->dropped;
}

std::uint64_t event_queue::delivered_count() const
{
    std::scoped_lock lock(impl_->state_mutex);
    return impl_->delivered;
}

}  // namespace halvex::common

namespace halvex {

common::event_queue& get_event_queue()
{
    // The logger is made before the queue, so it is destroyed after it: the queue's thread may log until it ends.
    static auto* const logger = get_logger();
    (void)logger;
    static common::event_queue queue;
    return queue;
}

}  // namespace halvex

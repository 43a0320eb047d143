#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <halvex/common/events.hpp>
#include <halvex/common/export.hpp>

namespace halvex::common {

/// The library's channel for asynchronous notices. Raised events wait in a bounded pending list; one consumer
/// thread, owned by the queue, hands each event in the order raised to every subscription, one event at a time,
/// with no lock held. A subscription filters events by class. When the pending list is full the oldest event
/// is dropped, counted and reported at warning. Thread-safe.
class HALVEX_EXPORT event_queue {
public:
    /// A subscription as the queue keeps it: called with its id and every event.
    using subscriber = std::function<void(unsigned long, const std::shared_ptr<event_base>&)>;

    /// Pending events kept by the process-wide queue.
    static constexpr std::size_t default_capacity = 1024;

    /// Starts the consumer thread. `capacity` is the bound of the pending list (at least 1).
    explicit event_queue(std::size_t capacity = default_capacity);
    /// `stop()`. Must not run on the queue's own thread (from a callback).
    ~event_queue();
    event_queue(const event_queue&) = delete;
    event_queue& operator=(const event_queue&) = delete;

    /// Builds a T from the arguments and queues it. Never blocks on delivery.
    template <class T, class... Args>
    void raise(Args&&... args)
    {
        push(std::make_shared<T>(std::forward<Args>(args)...));
    }
    /// Queues an event (a null one is ignored). After `stop()` the event is dropped and counted.
    void push(std::shared_ptr<event_base> event);

    /// Subscribes `callback` to the events that are a T; returns the subscription id (1, 2, ...; never reused).
    /// The callback runs on the queue's thread; an exception it throws is logged and delivery goes on.
    /// Throws exception_invalid_argument for an empty callback.
    template <class T>
    unsigned long register_external_callback(std::function<void(unsigned long, std::shared_ptr<T>)>&& callback)
    {
        require_callback(static_cast<bool>(callback));
        return subscribe([callback = std::move(callback)](unsigned long id, const std::shared_ptr<event_base>& event) {
            if (auto typed = std::dynamic_pointer_cast<T>(event)) {
                callback(id, std::move(typed));
            }
        });
    }
    /// Subscribes a callback to every event; returns its id. Throws exception_invalid_argument for an empty one.
    unsigned long subscribe(subscriber callback);
    /// Removes a subscription; an unknown id changes nothing. Once it returns, the callback is not called again.
    /// It waits only while that subscription's callback runs; called on the queue's thread (from any callback) it
    /// never waits.
    void unregister_callback(unsigned long id);

    /// Waits until every event queued before the call has been delivered or dropped. Returns false at once when
    /// called on the queue's own thread, and false when the queue stopped first.
    bool flush();
    /// Ends the consumer thread after the event it delivers; pending events are dropped and counted.
    /// Later events are dropped and counted. Called from a callback, it only asks the thread to end.
    void stop();

    /// Events dropped so far: pushed out of a full list, or left or raised after `stop()`.
    std::uint64_t dropped_count() const;
    /// Events handed to the subscriptions so far.
    std::uint64_t delivered_count() const;

private:
    void require_callback(bool present) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvex::common

namespace halvex {
/// The process-wide event queue, created on first use and stopped at process exit.
HALVEX_EXPORT common::event_queue& get_event_queue();
}  // namespace halvex

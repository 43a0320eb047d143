#pragma once
// The software captures of a live context that wait for their measurement.
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <halvex/common/clock.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::acquisition {

/// Software captures waiting for their measurement, each under the trigger id of its first frame set. At most one
/// is filed at a time: a second capture is busy. Thread-safe.
class pending_captures {
public:
    using measurement_ptr = std::shared_ptr<data::Measurement>;
    using time_point = common::Clock::time_point;

    /// A capture's promise, when its first trigger was sent, and when it is given up (its frames cannot arrive any
    /// more).
    struct capture {
        std::promise<measurement_ptr> promise;
        time_point trigger_sent;
        time_point expiry;
    };

    /// Where a capture is filed from its busy check until it knows the id its first frame set will carry.
    static constexpr std::uint64_t unassigned = std::numeric_limits<std::uint64_t>::max();

    /// The filing of one capture while it triggers. It moves the entry as the expected id becomes known and
    /// withdraws it when the capture leaves by an exception (no future reaches a caller then, and a lingering
    /// entry would refuse every later capture), unless `release`d.
    class registration {
    public:
        explicit registration(pending_captures& owner) : owner_(owner) {}
        ~registration();
        registration(const registration&) = delete;
        registration& operator=(const registration&) = delete;

        /// Files the capture under `key`, sent at `sent`; nothing when its measurement has already been delivered.
        void assign(std::uint64_t key, time_point sent, time_point expiry);
        void release() { done_ = true; }
        void withdraw();

    private:
        pending_captures& owner_;
        std::uint64_t key_ = unassigned;
        bool done_ = false;
    };

    explicit pending_captures(std::shared_ptr<common::Clock> clock);

    /// Gives up the expired captures, then files a new one under `unassigned` with no expiry, in one step: of two
    /// captures at once only one is filed. Its future, or nothing when a capture is pending already (busy).
    std::optional<std::shared_future<measurement_ptr>> file();
    /// Takes the capture filed under `trigger_id` out; nothing for a trigger nobody captured, and nothing for
    /// `unassigned` (a capture that has not triggered yet waits for no frame set).
    std::optional<capture> take(std::uint64_t trigger_id);
    /// Fails the capture filed under `trigger_id`, if any, with `failure`.
    void fail(std::uint64_t trigger_id, const std::exception_ptr& failure);
    /// Fails every capture whose expiry has passed.
    void expire();
    /// The ids the captures are filed under now, in order.
    std::vector<std::uint64_t> ids() const;

private:
    std::shared_ptr<common::Clock> clock_;
    mutable std::mutex mutex_;  // guards captures_
    std::map<std::uint64_t, capture> captures_;
};

}  // namespace halvex::acquisition

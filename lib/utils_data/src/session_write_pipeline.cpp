/*
 * Moves measurements through two queues and two threads: producers fill `queue_`, the encoder
 * turns each item into a frame for `handoff_`, and the writer stores the frames. A ticket taken in
 * `push` follows each measurement and is retired by `finish`, or by `give_up` for all at once,
 * which is what `flush` waits on. The mutex covers only this bookkeeping and is not held while
 * encoding, storing or waiting for room in a queue.
 */
#include "session_write_pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>

namespace halvex::data::detail {
namespace session_write_pipeline_detail {
namespace {

const std::string logger_name = "vurex_libs";
// The encoder hands at most two encoded measurements to the writer, so encoding the next one overlaps storing this
// one without holding more memory.
constexpr std::size_t handoff_capacity = 2;

common::full_policy full_policy_of(bool block_when_full)
{
    return block_when_full ? common::full_policy::block : common::full_policy::refuse;
}

}  // namespace
}  // namespace session_write_pipeline_detail

WriteLimits write_limits(bool block_when_full, std::uint64_t soft_limit, std::uint64_t hard_limit,
                         std::chrono::milliseconds max_wait)
{
    if (soft_limit == 0 || hard_limit == 0) {
        throw common::exception_invalid_argument(translate("Can't set buffers sizes with zero or smaller"), 1);
    }
    // Where size_t has 32 bits, a limit of 2^32 would otherwise be cut to 0; with 64 bits the
    // value passes unchanged.
    const auto size = [](std::uint64_t value) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(value, SIZE_MAX));
    };
    return WriteLimits{block_when_full, size(soft_limit), size(hard_limit),
                       std::max(max_wait, std::chrono::milliseconds(0))};
}

SessionWritePipeline::SessionWritePipeline(const WriteLimits& limits, Encode encode, Store store,
                                           const common::thread_role& role)
    : encode_(std::move(encode)), store_(std::move(store)),
      queue_(limits.hard_limit, session_write_pipeline_detail::full_policy_of(limits.block_when_full)),
      handoff_(session_write_pipeline_detail::handoff_capacity, common::full_policy::block)
{
    // Must come before the threads start; it also lowers a soft limit above the hard one, so 50
    // with a hard limit of 32 becomes 32.
    set_limits(limits);
    writer_ = std::jthread([this, role] { run_writer(role); });
    encoder_ = std::jthread([this, role] { run_encoder(role); });
}

SessionWritePipeline::~SessionWritePipeline()
{
    close();
}

void SessionWritePipeline::set_limits(const WriteLimits& limits)
{
    {
        std::scoped_lock lock(mutex_);
        limits_ = limits;
        limits_.soft_limit = std::min(limits.soft_limit, limits.hard_limit);
    }
    queue_.set_limits(limits.hard_limit, session_write_pipeline_detail::full_policy_of(limits.block_when_full));
}

bool SessionWritePipeline::push(std::shared_ptr<const Measurement> measurement)
{
    WriteLimits now;
    std::uint64_t ticket = 0;
    {
        // The ticket is registered before the item is queued. Otherwise a quick writer could
        // finish it first, and the later insert would leave a ticket that nobody retires, so
        // `flush` would hang.
        std::scoped_lock lock(mutex_);
        now = limits_;
        ticket = next_ticket_++;
        outstanding_.insert(ticket);
    }
    // With a soft limit of 16, a producer finding 15 queued goes straight on; one finding 16
    // pauses here, then tries to queue whether or not the level fell.
    if (queue_.size() >= now.soft_limit) {
        queue_.wait_below(now.soft_limit, now.max_wait);
    }
    const common::push_result result = queue_.push(Queued{ticket, std::move(measurement)});
    if (result == common::push_result::queued || result == common::push_result::queued_dropped_oldest) {
        return true;
    }
    // Refused ones are counted by the queue; one that met a closed queue (storing failed while the producer
    // waited) is lost.
    finish(ticket, result == common::push_result::closed);
    return false;
}

void SessionWritePipeline::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = next_ticket_;
    // The set is ordered, so its first ticket is the oldest still open. With 3 and 5 open and a
    // target of 6, both must go, while a ticket 6 taken later does not hold the caller. The
    // failure is not cleared, so each later flush throws it again.
    progress_.wait(lock, [&] { return failure_ || outstanding_.empty() || *outstanding_.begin() >= target; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void SessionWritePipeline::close()
{
    // The encoder is joined first because its exit closes the handoff, and that lets the writer's
    // loop end. A second caller arriving meanwhile waits in call_once until both joins are done.
    // Neither callback may call this, since a thread cannot join itself.
    std::call_once(closed_, [this] {
        queue_.close();
        if (encoder_.joinable()) {
            encoder_.join();  // encodes everything still queued, then closes the handoff
        }
        if (writer_.joinable()) {
            writer_.join();  // stores everything handed over
        }
    });
}

bool SessionWritePipeline::failed() const
{
    std::scoped_lock lock(mutex_);
    return failure_ != nullptr;
}

std::size_t SessionWritePipeline::queued() const
{
    // Frames already in the handoff or being stored are not counted, so 0 here does not mean that
    // everything is stored; `flush` tells that.
    return queue_.size();
}

std::uint64_t SessionWritePipeline::dropped() const
{
    // Refused measurements are not added to `lost_`, so the sum counts none of them twice.
    const std::uint64_t refused = queue_.refused();
    std::scoped_lock lock(mutex_);
    return refused + lost_;
}

void SessionWritePipeline::finish(std::uint64_t ticket, bool lost)
{
    std::scoped_lock lock(mutex_);
    outstanding_.erase(ticket);
    lost_ += lost ? 1 : 0;
    progress_.notify_all();
}

// The encoding, the slow part, runs here without any lock.
void SessionWritePipeline::run_encoder(const common::thread_role& role)
{
    common::apply_thread_role(role, "SessionEncoder");
    while (auto item = queue_.pop()) {
        std::optional<EncodedFrame> frame;
        try {
            frame = encode_(*item->measurement);
        } catch (const std::exception& e) {
            // A measurement that does not encode costs that measurement only: its number becomes a dropped slot.
            log_error(translate_replacing(std::string("SessionFile could not write frame: ") + e.what()),
                      session_write_pipeline_detail::logger_name);
        } catch (...) {
            log_error(translate("SessionFile could not write frame."), session_write_pipeline_detail::logger_name);
        }
        // Gives up this reference before the handoff push, which may block for as long as the
        // writer is busy.
        item->measurement.reset();
        // Not encoded, or the writer gave up (which also emptied the queue).
        if (!frame || handoff_.push(Encoded{item->ticket, std::move(*frame)}) != common::push_result::queued) {
            finish(item->ticket, true);
        }
    }
    handoff_.close();
}

void SessionWritePipeline::run_writer(const common::thread_role& role)
{
    common::apply_thread_role(role, "SessionWriter");
    while (auto item = handoff_.pop()) {
        try {
            store_(item->frame);
        } catch (...) {
            give_up(std::current_exception());
            return;
        }
        // Retired only after the store returned, so `flush` cannot report a frame that is still
        // being written.
        finish(item->ticket, false);
    }
}

// The file takes nothing more: keep the failure for flush, refuse what follows, release every waiting producer.
void SessionWritePipeline::give_up(std::exception_ptr failure)
{
    try {
        // Rethrown to sort it by type: a library exception reaches `flush` unchanged, anything
        // else is replaced by an unhandled-error exception.
        std::rethrow_exception(failure);
    } catch (const common::exception_base& e) {
        log_error(translate_replacing("SessionFile could not write frame: " + e.pretty()),
                  session_write_pipeline_detail::logger_name);
    } catch (...) {
        log_error(translate("SessionFile could not write frame."), session_write_pipeline_detail::logger_name);
        failure = std::make_exception_ptr(common::exception_unhandled_error(translate("unhandled error exception"), 1));
    }
    const std::uint64_t discarded = queue_.abandon() + handoff_.abandon();
    std::scoped_lock lock(mutex_);
    failure_ = failure;
    // The 1 is the frame whose store threw: with 5 discarded from the queue and 2 from the
    // handoff, the count grows by 8. An item the encoder holds at that moment is counted by its
    // own `finish`, whose erase does nothing once the set is cleared.
    lost_ += 1 + discarded;
    outstanding_.clear();
    progress_.notify_all();
}

}  // namespace halvex::data::detail

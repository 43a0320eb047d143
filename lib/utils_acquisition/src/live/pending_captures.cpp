/*
 * Holds the promises of waiting captures in a map guarded by one mutex. A capture is filed under a
 * placeholder key, and its registration moves it to the real trigger id. It leaves the map when
 * taken, failed, expired or withdrawn. Failures are set on promises only after the mutex is
 * released.
 */
#include "pending_captures.hpp"

#include <string>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::acquisition {
namespace pending_captures_detail {
namespace {

std::exception_ptr expired_failure()
{
    return std::make_exception_ptr(
        common::exception_invalid_state(translate("Capture given up: its frames did not arrive in time."), 1));
}
}  // namespace
}  // namespace pending_captures_detail

pending_captures::registration::~registration()
{
    if (!done_) {
        // An exception leaving a destructor would terminate the program, so it ends here.
        try {
            withdraw();
        } catch (...) {
            common::exception_handler(translate("Could not withdraw a failed capture."), common::level::error, false,
                                      "vurex_libs");
        }
    }
}

void pending_captures::registration::assign(std::uint64_t key, time_point sent, time_point expiry)
{
    std::scoped_lock lock(owner_.mutex_);
    // Extracting the node lets the key change while the promise stays in place; a promise cannot
    // be copied.
    auto entry = owner_.captures_.extract(key_);
    // Updated even when the entry is gone, so a later withdrawal looks under the new key.
    key_ = key;
    if (entry.empty()) {
        return;
    }
    entry.key() = key;
    entry.mapped().trigger_sent = sent;
    entry.mapped().expiry = expiry;
    owner_.captures_.insert(std::move(entry));
}

void pending_captures::registration::withdraw()
{
    std::scoped_lock lock(owner_.mutex_);
    // Erasing an absent key does nothing, so withdrawing after delivery is harmless.
    owner_.captures_.erase(key_);
    done_ = true;
}

pending_captures::pending_captures(std::shared_ptr<common::Clock> clock) : clock_(std::move(clock))
{
}

std::optional<std::shared_future<pending_captures::measurement_ptr>> pending_captures::file()
{
    // Must come before the lock, since it takes the same non-recursive mutex. An expired capture
    // then no longer counts as busy.
    expire();
    std::scoped_lock lock(mutex_);
    if (!captures_.empty()) {
        return std::nullopt;
    }
    std::promise<measurement_ptr> promise;
    auto result = promise.get_future().share();
    // The latest possible expiry keeps expire() from giving the capture up before assign() sets a
    // real one.
    captures_.emplace(unassigned, capture{std::move(promise), clock_->now(), time_point::max()});
    return result;
}

std::optional<pending_captures::capture> pending_captures::take(std::uint64_t trigger_id)
{
    if (trigger_id == unassigned) {
        return std::nullopt;
    }
    std::scoped_lock lock(mutex_);
    auto entry = captures_.extract(trigger_id);
    if (entry.empty()) {
        return std::nullopt;
    }
    return std::move(entry.mapped());
}

void pending_captures::fail(std::uint64_t trigger_id, const std::exception_ptr& failure)
{
    if (auto entry = take(trigger_id)) {
        log_debug("failing the capture of trigger id " + std::to_string(trigger_id));
        entry->promise.set_exception(failure);
    }
}

void pending_captures::expire()
{
    std::vector<capture> expired;
    {
        std::scoped_lock lock(mutex_);
        const auto now = clock_->now();
        for (auto entry = captures_.begin(); entry != captures_.end();) {
            // Strictly earlier: with an expiry of 500, the capture stays at 500 and goes at 501.
            if (entry->second.expiry < now) {
                log_debug("capture of trigger id " + std::to_string(entry->first) + " expired");
                expired.push_back(std::move(entry->second));
                entry = captures_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    for (auto& entry : expired) {
        entry.promise.set_exception(pending_captures_detail::expired_failure());
    }
}

std::vector<std::uint64_t> pending_captures::ids() const
{
    std::scoped_lock lock(mutex_);
    std::vector<std::uint64_t> keys;
    // A capture still under the placeholder is listed too, and last, as that is the largest key.
    for (const auto& [id, entry] : captures_) {
        keys.push_back(id);
    }
    return keys;
}

}  // namespace halvex::acquisition

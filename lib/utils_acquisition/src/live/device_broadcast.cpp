/*
 * Sends a changed setting to the devices on a detached thread and answers the change in the shared
 * state once they have replied. The thread reads the value from the state, calls the setter on
 * each matching device, collects the futures and then takes the state lock again to mark the
 * change done, overwritten or refused. It owns copies of what it needs, so it does not depend on
 * the broadcast object that started it. The shared stop flag ends it early, in which case it
 * leaves the change unanswered.
 */
#include "device_broadcast.hpp"

#include <chrono>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include <halvex/mods/cam.hpp>
#include <halvex/mods/device.hpp>

#include "running_threads.hpp"
#include "thread_roles.hpp"

namespace halvex::acquisition {
namespace {
using common::relayed_types::update_status;
using status_future = device_broadcast::status_future;
// Bounds how long a thread waiting for a device takes to notice the stop flag.
constexpr auto wait_slice = std::chrono::milliseconds(10);

// Unwraps a clamped member to the bare number the device setters take. Returns by value, so the
// result stays valid after the state lock is released.
template <class Member>
auto plain_value(const Member& member)
{
    if constexpr (std::is_same_v<Member, common::clampy<double>>) {
        return member.value();
    } else {
        return member;
    }
}

/// Everything an update thread uses, owned by the thread: it may outlive the context.
template <class Device, class Value, class Member>
struct update_job {
    device_map devices;
    std::shared_ptr<common::locked_type<AcquisitionState>> state;
    std::shared_ptr<std::atomic<bool>> stop;
    status_future (Device::*setter)(Value);
    // Names the setting within the state, so that one job type serves different settings.
    common::relayed<Member> AcquisitionState::*member;
    // The future the setter's caller holds. The job uses it to see whether its own change has
    // already been answered.
    status_future caller_future;

    // Top of the thread: an exception leaving a thread body would end the process, so failures are
    // logged here and passed on as the answer to the change.
    void run()
    {
        try {
            try {
                common::apply_thread_role_or_throw(device_communication_role(), "DeviceStateUpdate");
            } catch (...) {
                // The thread keeps the set-up it inherited and still answers.
                common::exception_handler(translate("Could not set the scheduling of a device update thread."),
                                          common::level::error, false, "vurex_libs");
            }
            apply();
        } catch (...) {
            const auto failure = std::current_exception();
            common::exception_handler(translate("Unhandled exception in 'async_on_all'."), common::level::error, false,
                                      "vurex_libs");
            answer_with(failure);
        }
    }

    void apply()
    {
        // The accessor lives for this statement only, so no lock is held while devices are called.
        // The value is the one stored now: if a second change came in before this thread got here,
        // the newer value is sent.
        const Value value = plain_value(((*state->get_accessor()).*member).value());

        std::vector<status_future> answers;
        for (const auto& [id, entry] : devices.entries()) {
            if (stop->load()) {
                return;
            }
            if (!entry.device) {
                continue;
            }
            auto* device = dynamic_cast<Device*>(entry.device.get());
            if (device == nullptr) {
                continue;  // the camera forms address cameras only
            }
            // The setters are called for all devices before the first answer is awaited, so one
            // slow answer does not hold back the calls to the others.
            answers.push_back((device->*setter)(value));
        }

        bool overwritten = false;
        std::vector<std::exception_ptr> failures;
        for (const auto& answer : answers) {
            // Waits in slices instead of blocking in get(), so a device that never answers cannot
            // keep the thread alive after the stop flag is set.
            while (!stop->load() && answer.wait_for(wait_slice) != std::future_status::ready) {
            }
            if (stop->load()) {
                return;
            }
            try {
                // get() must stay on the left of the ||: on the right it would be skipped after a
                // first overwritten answer, and the failure of a later device would go unseen.
                overwritten = answer.get() == update_status::overwritten || overwritten;
            } catch (const std::exception& failure) {
                log_error(wformat(translate("Exception from async function. Inner exception: '{1}'.")) %
                              to_wstr_replacing(failure.what()),
                          "vurex_libs");
                // Collected rather than rethrown, so the remaining devices are still waited for.
                // An exception not derived from std::exception leaves apply() and is handled in
                // run().
                failures.push_back(std::current_exception());
            }
        }

        auto writable = state->get_mutable_accessor();
        // Checked under the lock the setters also take. If the future is ready, this change has
        // already been answered, and answering again could hit a newer change of the same member.
        if (caller_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            log_debug("async call failed, overwritten somewhere else");
            return;
        }
        auto& changed = (*writable).*member;
        // One failing device is enough to refuse the change; the caller gets the failures of all
        // devices in one exception.
        if (!failures.empty()) {
            // A refused value was never applied: the state goes back to the value the devices still use.
            changed.refuse(std::make_exception_ptr(common::exception_vector(std::move(failures), 1)));
        } else {
            changed.answer(overwritten ? update_status::overwritten : update_status::done);
        }
    }

    /// An unexpected failure still answers the change, so no caller waits for it forever.
    void answer_with(const std::exception_ptr& failure) noexcept
    {
        // Taking the lock or storing the exception may itself throw, and in a noexcept function
        // that would terminate the process.
        try {
            auto writable = state->get_mutable_accessor();
            if (caller_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                ((*writable).*member).set_exception(failure);
            }
        } catch (...) {
            common::exception_handler(translate("Unhandled exception in 'async_on_all'."), common::level::error, false,
                                      "vurex_libs");
        }
    }
};
}  // namespace

device_broadcast::device_broadcast(device_map devices, std::shared_ptr<common::locked_type<AcquisitionState>> state,
                                   std::shared_ptr<std::atomic<bool>> stop)
    : devices_(std::move(devices)), state_(std::move(state)), stop_(std::move(stop))
{
}

// Returns as soon as the thread is started. The setters call it while holding the state accessor,
// so waiting for the job here would deadlock.
template <class Device, class Value, class Member>
void device_broadcast::on_all(status_future (Device::*setter)(Value), common::relayed<Member> AcquisitionState::*member,
                              status_future caller_future) const
{
    // Copies the device map and the shared pointers into the job, which keeps the state and the
    // stop flag alive for the detached thread.
    update_job<Device, Value, Member> job{devices_, state_, stop_, setter, member, std::move(caller_future)};
    std::thread thread(counted_thread_body([job = std::move(job)]() mutable { job.run(); }));
    // Nothing joins it: it owns all it touches and ends at the stop flag or once every device answered.
    thread.detach();
}

// The template is defined in this source file, so each combination of device type, value and
// member used elsewhere needs an instantiation here; a setter with a new signature fails to link
// without one.
template void device_broadcast::on_all(status_future (mods::IDevice::*)(double),
                                       common::relayed<common::clampy<double>> AcquisitionState::*,
                                       status_future) const;
template void device_broadcast::on_all(status_future (mods::ICam::*)(double),
                                       common::relayed<common::clampy<double>> AcquisitionState::*,
                                       status_future) const;
template void device_broadcast::on_all(status_future (mods::IDevice::*)(bool),
                                       common::relayed<bool> AcquisitionState::*, status_future) const;
template void device_broadcast::on_all(status_future (mods::ICam::*)(bool), common::relayed<bool> AcquisitionState::*,
                                       status_future) const;

}  // namespace halvex::acquisition

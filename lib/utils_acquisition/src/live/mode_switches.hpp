#pragma once
// The operating mode of a live context and the numbered switches of it that the mode scripts run under.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>

namespace halvex::acquisition {

/// The mode, Changing until the start script sets one, as a relayed value whose promise the latest switch's script
/// runner answers; every switch is numbered. A runner issues its script's commands only while its switch is the
/// latest. The mode's lock is taken before the context state's where both are held. Thread-safe.
class mode_switches {
public:
    using status_future = GenericAcquisitionContext::status_future;
    using mode_value = common::relayed<data::OperatingMode::OperatingMode>;

    /// One switch: the future of its run and its number.
    struct started {
        status_future result;
        std::uint64_t number;
    };

    mode_switches();

    data::OperatingMode::OperatingMode mode() const;
    /// Sets the mode and numbers the switch, in one step under the mode's lock; reported as a change.
    started begin(data::OperatingMode::OperatingMode mode);
    /// Calls `issue` and returns what it returns, if switch `number` is still the latest; checked and called in one
    /// step, so a run another switch overtook never issues a command after the newer run's first. `issue` may begin
    /// a switch itself.
    template <class Issue>
    auto issue_if_latest(std::uint64_t number, Issue&& issue) -> std::optional<decltype(issue())>
    {
        std::scoped_lock issuing(commands_mutex_);
        if (switches_.load() != number) {
            return std::nullopt;
        }
        return std::forward<Issue>(issue)();
    }
    /// The mode's value for a runner's answer, under the mode's lock while the accessor lives.
    common::locked_type<mode_value>::mutable_accessor value_for_answer();

private:
    std::shared_ptr<common::locked_type<mode_value>> mode_;
    std::mutex commands_mutex_;  // a runner checks that its run is still the latest and issues a command under it
    std::atomic<std::uint64_t> switches_{0};  // counted up under the mode's lock
};

}  // namespace halvex::acquisition

/*
 * Keeps the mode and the switch counter in step: beginning a switch sets both under the mode's
 * lock, and a runner later answers through that same lock.
 */
#include "mode_switches.hpp"

#include "change_report.hpp"

namespace halvex::acquisition {

mode_switches::mode_switches() : mode_(common::locked_type<mode_value>::make_shared())
{
    *mode_->get_mutable_accessor() = data::OperatingMode::Changing;
}

data::OperatingMode::OperatingMode mode_switches::mode() const
{
    return mode_->get_accessor()->value();
}

mode_switches::started mode_switches::begin(data::OperatingMode::OperatingMode mode)
{
    started switched;
    {
        auto writable = mode_->get_mutable_accessor();
        switched = {writable->set(mode), ++switches_};
    }
    // The accessor's scope has ended, so the mode's lock is not held while reporting.
    report_change();
    return switched;
}

common::locked_type<mode_switches::mode_value>::mutable_accessor mode_switches::value_for_answer()
{
    return mode_->get_mutable_accessor();
}

}  // namespace halvex::acquisition

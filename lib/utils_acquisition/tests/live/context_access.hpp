#pragma once
// What the tests read or set inside a live context, one named accessor each: the parts (pending captures, trigger
// bases, assembler) through their own interfaces, and the few private values no public call shows. The tests depend on
// these, not on the layout of the context's private implementation (context_access.cpp reaches into it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>

#include "live/measurement_assembler.hpp"
#include "live/pending_captures.hpp"
#include "live/trigger_bases.hpp"

namespace acquisition_test {
using context_t = halvex::acquisition::AcquisitionContext;

const halvex::acquisition::pending_captures& pending_of(const context_t& context);
const halvex::acquisition::trigger_bases& bases_of(const context_t& context);
halvex::acquisition::measurement_assembler& assembler_of(const context_t& context);

std::size_t trigger_queue_capacity(const context_t& context);
bool trigger_queue_empty(const context_t& context);
/// Measurements the full measurement queue refused so far.
std::uint64_t measurement_queue_refused(const context_t& context);

/// The auto-exposure maximum as the context keeps it: value and limits.
halvex::common::clampy<double> auto_exposure_limit(const context_t& context);
inline double auto_exposure_max_time(const context_t& context)
{
    return auto_exposure_limit(context).value();
}
void set_auto_exposure_max_time(context_t& context, double milliseconds);
/// Puts `calculator` where the context's settings calls reset it.
void replace_auto_exposure(context_t& context, std::shared_ptr<halvex::acquisition::AutoExposureCalculator> calculator);

std::string primary_id(const context_t& context);

/// The pause settings of an averaged capture.
struct wait_time_factors {
    double integration_time_factor;
    double integration_time_offset;  ///< ms
};
wait_time_factors wait_times_of(const context_t& context);

/// Runs the script of `mode`, as a mode switch does, without the switch's checks.
context_t::status_future run_mode_script(context_t& context, halvex::data::OperatingMode::OperatingMode mode);
/// Script runs still under way.
std::size_t script_runners_at_work(context_t& context);
/// Whether frames the primary announces are discarded (until initialized, and while a mode switch runs).
bool discarding_triggers(const context_t& context);
}  // namespace acquisition_test

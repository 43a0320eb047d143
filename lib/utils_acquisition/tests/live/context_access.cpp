/*
 * Gives the tests a way into a live context's private implementation. Each function takes a
 * context, reaches its pimpl through one access struct and then reads, replaces or runs one part
 * of it, so a change in the private layout is met here and not in the tests. Results returned by
 * reference point into the context and are valid only while it lives; the others are copies.
 */
#include "context_access.hpp"

#include <utility>

#include "live/acquisition_context_pimpl.hpp"

namespace halvex::acquisition {
struct AcquisitionContextTestAccess {
    // The result is not const even for a const context, because constness covers the pointer and
    // not what it points to. That is how assembler_of can return a modifiable part.
    static AcquisitionContext::pimpl& of(const AcquisitionContext& context) { return *context.impl_; }
};
}  // namespace halvex::acquisition

namespace acquisition_test {
namespace {
halvex::acquisition::AcquisitionContext::pimpl& inside(const context_t& context)
{
    return halvex::acquisition::AcquisitionContextTestAccess::of(context);
}
}  // namespace

const halvex::acquisition::pending_captures& pending_of(const context_t& context)
{
    return inside(context).pending;
}

const halvex::acquisition::trigger_bases& bases_of(const context_t& context)
{
    return inside(context).bases;
}

halvex::acquisition::measurement_assembler& assembler_of(const context_t& context)
{
    return inside(context).assembler;
}

std::size_t trigger_queue_capacity(const context_t& context)
{
    return inside(context).trigger_queue.capacity();
}

bool trigger_queue_empty(const context_t& context)
{
    return inside(context).trigger_queue.empty();
}

std::uint64_t measurement_queue_refused(const context_t& context)
{
    return inside(context).measurement_queue.refused();
}

halvex::common::clampy<double> auto_exposure_limit(const context_t& context)
{
    // The limit is copied out while the temporary accessor still exists; it is gone once the
    // statement ends.
    return inside(context).state->get_accessor()->auto_exposure_max_time;
}

void set_auto_exposure_max_time(context_t& context, double milliseconds)
{
    inside(context).state->get_mutable_accessor()->auto_exposure_max_time = milliseconds;
}

void replace_auto_exposure(context_t& context, std::shared_ptr<halvex::acquisition::AutoExposureCalculator> calculator)
{
    inside(context).auto_exposure = std::move(calculator);
}

std::string primary_id(const context_t& context)
{
    return inside(context).devices.get_primary().device->get_ID();
}

wait_time_factors wait_times_of(const context_t& context)
{
    const auto& times = inside(context).timings;
    // The braces fill the struct by position, so the factor must stay ahead of the offset in
    // wait_time_factors.
    return {times.integration_time_factor, times.integration_time_offset};
}

context_t::status_future run_mode_script(context_t& context, halvex::data::OperatingMode::OperatingMode mode)
{
    return inside(context).execute_script(mode);
}

std::size_t script_runners_at_work(context_t& context)
{
    return inside(context).runners.at_work();
}

bool discarding_triggers(const context_t& context)
{
    return inside(context).runners.discarding();
}
}  // namespace acquisition_test

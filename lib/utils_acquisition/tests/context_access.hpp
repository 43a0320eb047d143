#pragma once
// The private implementation of a live context, for the tests that look at what it keeps.
#include <halvex/acquisition/acquisition_context.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {
struct AcquisitionContextTestAccess {
    static AcquisitionContext::pimpl& of(const AcquisitionContext& context) { return *context.impl_; }
};
}  // namespace halvex::acquisition

namespace acquisition_test {
inline halvex::acquisition::AcquisitionContext::pimpl& inside(const halvex::acquisition::AcquisitionContext& context)
{
    return halvex::acquisition::AcquisitionContextTestAccess::of(context);
}
inline double auto_exposure_max_time(const halvex::acquisition::AcquisitionContext& context)
{
    return inside(context).state->get_accessor()->auto_exposure_max_time.value();
}
}  // namespace acquisition_test

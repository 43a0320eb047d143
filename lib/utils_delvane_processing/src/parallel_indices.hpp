#pragma once
// The parallel loops of the table builders, on oneTBB's workers.
#include <cstddef>

#include <halvex/delvane_common/first_failure.hpp>

#if !defined(VUREX_TSAN)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#endif

namespace halvex::delvane_processing::detail {
/// Calls body(i) for every i in [0, count), in parallel, and returns when all have run. The iterations must write
/// disjoint data. A body that throws stops the loop from starting further indices, and the first exception is
/// rethrown here: it reaches the caller instead of ending the process, as an unsequenced policy would.
template <class Body>
void parallel_indices(std::size_t count, const Body& body)
{
#if defined(VUREX_TSAN)
    // ThreadSanitizer does not see the hand-offs inside oneTBB's library, which is not instrumented, and reports its
    // scheduler's own fields as races; that build runs the loops on the calling thread.
    for (std::size_t i = 0; i < count; ++i)
        body(i);
#else
    delvane_common::detail::FirstFailure failure;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (failure.failed() || !failure.run([&] { body(i); }))
                return;
        }
    });
    failure.rethrow();
#endif
}
}  // namespace halvex::delvane_processing::detail

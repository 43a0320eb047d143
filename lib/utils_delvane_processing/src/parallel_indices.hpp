#pragma once
// The parallel loops of the table builders, on oneTBB's workers.
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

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
    std::mutex failure_mutex;  // guards failure
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            if (failed.load(std::memory_order_relaxed))
                return;
            try {
                body(i);
            } catch (...) {
                std::scoped_lock lock(failure_mutex);
                if (!failure)
                    failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
#endif
}
}  // namespace halvex::delvane_processing::detail

#pragma once
// The stand-in's own small pool of worker threads, which run the blocks of a kernel and the pieces of large copies.
// The stand-in cannot use the library's thread pools: it sits below every library.
#include <cstddef>
#include <functional>

namespace halvex_cuda::detail {

/// Calls body(i) for every i in [0, count) and returns when all calls are done. The calling thread takes part;
/// up to the configured number of workers help. After the pool has been joined at exit, everything runs on the
/// calling thread. body must not throw.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

/// Copies n bytes, splitting a large copy across the workers.
void copy_bytes(void* dst, const void* src, std::size_t n);

}  // namespace halvex_cuda::detail

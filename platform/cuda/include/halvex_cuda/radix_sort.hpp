#pragma once
// The stand-in's device radix sort of keys, reached through halvex_cuda::sort_keys (device_sort.hpp). The sort
// works on the bits [begin_bit, end_bit) of the keys' ordered form, eight bits per pass, stable, and uses the
// scratch for a second copy of the keys and the digit counts. Statuses: cudaErrorInvalidValue for a negative count,
// a bit range outside the key, scratch smaller than asked, count keys or the scratch reaching past the device block
// that holds them (or not in device memory), or in and out overlapping (in == out too); nothing is queued then, and
// the failure is also the calling thread's last error. Thread-safe.
#include <cstddef>
#include <cstdint>

#include <halvex_cuda/runtime.hpp>

namespace halvex_cuda {

cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint8_t* in, std::uint8_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept;
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint16_t* in, std::uint16_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept;
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint32_t* in, std::uint32_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept;
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const float* in, float* out, int count,
                            int begin_bit, int end_bit, cudaStream_t stream) noexcept;
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const double* in, double* out, int count,
                            int begin_bit, int end_bit, cudaStream_t stream) noexcept;

}  // namespace halvex_cuda

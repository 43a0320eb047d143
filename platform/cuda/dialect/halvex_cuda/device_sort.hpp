#pragma once
// Device radix sort of keys under one name: CUB's DeviceRadixSort::SortKeys under nvcc, the stand-in's sort
// otherwise. Two calls: with scratch null, only scratch_bytes is written and nothing is queued; then, with scratch
// of that many bytes, the sort of count keys from in to out is queued on stream. Ascending; integer keys as
// unsigned numbers, floating keys by value with -0.0 equal to +0.0 (input order kept), NaNs with the sign bit set
// before -infinity and the others after +infinity. Keys: unsigned 8, 16 and 32 bits, float, double. in and out are
// distinct blocks of at least count keys each: the stand-in refuses overlapping or short ones with
// cudaErrorInvalidValue.
#include <cstddef>

#include <cuda_runtime.h>

#if defined(__CUDACC__)
#include <cub/device/device_radix_sort.cuh>
#else
#include <halvex_cuda/radix_sort.hpp>
#endif

namespace halvex_cuda {

template <class Key>
cudaError_t sort_keys(void* scratch, std::size_t& scratch_bytes, const Key* in, Key* out, int count, int begin_bit,
                      int end_bit, cudaStream_t stream)
{
#if defined(__CUDACC__)
    return cub::DeviceRadixSort::SortKeys(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
#else
    return radix_sort_keys(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
#endif
}

}  // namespace halvex_cuda

#include "sort_keys.hpp"

#include <halvex_cuda/device_sort.hpp>

namespace halvex_cuda::testing {

template <class Key>
cudaError_t sort_all_bits(void* scratch, std::size_t& scratch_bytes, const Key* in, Key* out, int count,
                          cudaStream_t stream)
{
    return sort_keys(scratch, scratch_bytes, in, out, count, 0, static_cast<int>(8 * sizeof(Key)), stream);
}

template cudaError_t sort_all_bits(void*, std::size_t&, const std::uint8_t*, std::uint8_t*, int, cudaStream_t);
template cudaError_t sort_all_bits(void*, std::size_t&, const std::uint16_t*, std::uint16_t*, int, cudaStream_t);
template cudaError_t sort_all_bits(void*, std::size_t&, const std::uint32_t*, std::uint32_t*, int, cudaStream_t);
template cudaError_t sort_all_bits(void*, std::size_t&, const float*, float*, int, cudaStream_t);
template cudaError_t sort_all_bits(void*, std::size_t&, const double*, double*, int, cudaStream_t);

}  // namespace halvex_cuda::testing

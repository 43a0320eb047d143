#pragma once
// The device sort through its portable name (sort_keys.cu), over all bits of each key type.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

namespace halvex_cuda::testing {

/// sort_keys with begin bit 0 and end bit 8 x sizeof(Key); Key is one of the five key types.
template <class Key>
cudaError_t sort_all_bits(void* scratch, std::size_t& scratch_bytes, const Key* in, Key* out, int count,
                          cudaStream_t stream);

}  // namespace halvex_cuda::testing

#include <halvex/cuda/computation/set_to.hpp>

#include <cuda_runtime.h>

#include <halvex/common/cuda_assert.hpp>

namespace halvex::cuda::computation::impl {

void queue_byte_fill(void* device, unsigned char value, std::size_t bytes, cudaStream_t stream)
{
    // The reported place is the one the log has always named for this fill.
    common::cuda::cudaAssert(cudaMemsetAsync(device, value, bytes, stream),
                             "lib/utils_computation_cuda/include/halvex/cuda/computation/setTo", 15, false);
}

}  // namespace halvex::cuda::computation::impl

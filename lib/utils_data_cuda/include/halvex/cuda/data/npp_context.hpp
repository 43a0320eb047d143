#pragma once
#include <cstddef>

#include <cuda_runtime.h>

#include <halvex/common/export.hpp>

/// The stream and device description the NPP image functions run with. Plain record; the NPP layer that consumes
/// it comes with the GPU operations.
struct NppStreamContext {
    cudaStream_t hStream;
    int nCudaDeviceId;
    int nMultiProcessorCount;
    int nMaxThreadsPerMultiProcessor;
    int nMaxThreadsPerBlock;
    std::size_t nSharedMemPerBlock;
    int nCudaDevAttrComputeCapabilityMajor;
    int nCudaDevAttrComputeCapabilityMinor;
    unsigned int nStreamFlags;
    int nReserved0;
};

namespace halvex::common::cuda {
/// The NPP context for `stream` on device 0. The device's properties are read once per process (thread-safe);
/// runtime failures are not reported: missing properties read as zero, unknown flags as 0. Any thread.
HALVEX_EXPORT NppStreamContext getNppContext(cudaStream_t stream);
}  // namespace halvex::common::cuda

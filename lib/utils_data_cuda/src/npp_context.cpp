/*
 * Fills in the stream context that NPP calls take. The device id and limits are those of device 0,
 * whatever stream is passed. The limits are queried once and shared by later calls, while the
 * flags are read on each call because they belong to the stream.
 */
#include <halvex/cuda/data/npp_context.hpp>

namespace halvex::common::cuda {
namespace {
cudaDeviceProp read_device_zero()
{
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, 0) != cudaSuccess) {
        (void)cudaGetLastError();
        // Drops anything a failed query may have written. The zeros then stay for the life of the
        // process, since the caller keeps the result in a static.
        properties = cudaDeviceProp{};
    }
    return properties;
}
}  // namespace

NppStreamContext getNppContext(cudaStream_t stream)
{
    static const cudaDeviceProp device_zero = read_device_zero();
    NppStreamContext context{};
    context.hStream = stream;
    context.nCudaDeviceId = 0;
    context.nMultiProcessorCount = device_zero.multiProcessorCount;
    context.nMaxThreadsPerMultiProcessor = device_zero.maxThreadsPerMultiProcessor;
    context.nMaxThreadsPerBlock = device_zero.maxThreadsPerBlock;
    context.nSharedMemPerBlock = device_zero.sharedMemPerBlock;
    context.nCudaDevAttrComputeCapabilityMajor = device_zero.major;
    context.nCudaDevAttrComputeCapabilityMinor = device_zero.minor;
    unsigned int flags = 0;
    if (cudaStreamGetFlags(stream, &flags) != cudaSuccess) {
        (void)cudaGetLastError();
        flags = 0;
    }
    context.nStreamFlags = flags;
    return context;
}
}  // namespace halvex::common::cuda

#pragma once
// What the grey and the colour launchers share: the device double that holds the brightness reference of the
// scale, the size checks of the 32-bit kernels and the stream order of their inputs.
#include <cstdint>

#include <cuda_runtime.h>

#include <halvex/data/types/generic_data.hpp>

namespace halvex::cuda::userplugin::detail {

/// One double of device memory ordered on a stream: cudaMallocAsync at construction, cudaFreeAsync at release() or,
/// on an exit by exception, at destruction. One thread at a time.
class queued_mean {
public:
    /// Throws exception_cuda_general_failure when the runtime cannot allocate.
    explicit queued_mean(cudaStream_t stream);
    queued_mean(const queued_mean&) = delete;
    queued_mean& operator=(const queued_mean&) = delete;
    ~queued_mean();

    double* get() const noexcept { return mean_; }
    /// Queues the free after the work queued so far. Throws exception_cuda_general_failure when the runtime refuses.
    void release();

private:
    cudaStream_t stream_;
    double* mean_ = nullptr;
};

/// Queues the brightness reference into `mean` on `stream` and returns the scale the kernels multiply by before
/// dividing by it: with `normalise` the NPP mean of every value of the cube (columns x channels wide, rows high) and
/// normScaleFact(); without, 10000 and 255. Throws exception_invalid_argument when the cube's rows are too wide for
/// an NPP image, exception_cuda_general_failure when the runtime fails.
float queue_display_mean(const halvex::data::GenericData<float>& cube, const float* cube_device, bool normalise,
                         const queued_mean& mean, cudaStream_t stream);

/// The product of the three extents as a 32-bit kernel count. Throws exception_invalid_argument with `refusal` when
/// it reaches 2^32 - 255, where a 256-thread grid's block count wraps.
std::uint32_t checked_count(std::uint64_t a, std::uint64_t b, std::uint64_t c, const char* refusal);

/// Makes `stream` wait for the stream of each input that has one other than `stream`.
void wait_for_inputs(cudaStream_t stream, std::initializer_list<const halvex::data::IGenericData*> inputs);

}  // namespace halvex::cuda::userplugin::detail

#include "display_mean.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>

#include <npp.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/cuda/data/npp_context.hpp>
#include <halvex/cuda/userplugin/mono_kernel.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::cuda::userplugin {

float normScaleFact()
{
    static const float factor = common::settings_file::instance("").get(
                                    common::literals_settings_file::normalization_adjustment_factor) *
                                255.0F;
    return factor;
}

namespace detail {
namespace {
constexpr const char* source_path = "lib/utils_userplugin_cuda/src/display_mean.cpp";
constexpr const char* npp_refusal = "Userplugin view kernel: NPP refused the brightness mean of the cube!";
}  // namespace

queued_mean::queued_mean(cudaStream_t stream) : stream_(stream)
{
    void* device = nullptr;
    common::cuda::cudaAssert(cudaMallocAsync(&device, sizeof(double), stream), source_path, __LINE__, false);
    mean_ = static_cast<double*>(device);
}

queued_mean::~queued_mean()
{
    if (mean_ != nullptr) {
        (void)cudaFreeAsync(mean_, stream_);  // an exception is already on its way
    }
}

void queued_mean::release()
{
    common::cuda::cudaAssert(cudaFreeAsync(std::exchange(mean_, nullptr), stream_), source_path, __LINE__, false);
}

float queue_display_mean(const halvex::data::GenericData<float>& cube, const float* cube_device, bool normalise,
                         const queued_mean& mean, cudaStream_t stream)
{
    if (!normalise) {
        // A pageable source: the runtime takes its bytes when the copy is queued, so the local may go at once.
        const double reflectance_full_scale = 10000.0;
        common::cuda::cudaAssert(
            cudaMemcpyAsync(mean.get(), &reflectance_full_scale, sizeof(double), cudaMemcpyHostToDevice, stream),
            source_path, __LINE__, false);
        return 255.0F;
    }
    // The whole cube as one single-channel image: every band of every pixel counts once.
    const std::uint64_t width = cube.getColumns() * cube.getChannels();
    const std::uint64_t step = width * sizeof(float);
    if (width == 0 || cube.getRows() == 0 || step > INT_MAX || cube.getRows() > INT_MAX) {
        throw common::exception_invalid_argument(std::string(npp_refusal), 1);
    }
    const NppiSize roi{static_cast<int>(width), static_cast<int>(cube.getRows())};
    const NppStreamContext context = common::cuda::getNppContext(stream);
    std::size_t scratch_bytes = 0;
    if (nppiMeanGetBufferHostSize_32f_C1R_Ctx(roi, &scratch_bytes, context) != NPP_SUCCESS) {
        throw common::exception_invalid_argument(std::string(npp_refusal), 1);
    }
    // Bound to the stream: the pool hands the block out again only after the stream has run the mean.
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    args.stream = stream;
    const auto scratch = halvex::data::GenericData<unsigned char>::create(std::max<std::size_t>(scratch_bytes, 1), 1, 1,
                                                                          args);
    const NppStatus status = nppiMean_32f_C1R_Ctx(cube_device, static_cast<int>(step), roi,
                                                  static_cast<Npp8u*>(scratch->memory()->get_mutable_device()),
                                                  mean.get(), context);
    if (status != NPP_SUCCESS) {
        // A mean that was never queued would leave the kernels dividing by whatever the buffer holds.
        throw common::exception_invalid_argument(std::string(npp_refusal), 1);
    }
    return normScaleFact();
}

std::uint32_t checked_count(std::uint64_t a, std::uint64_t b, std::uint64_t c, const char* refusal)
{
    constexpr std::uint64_t limit = (std::uint64_t{1} << 32) - 255;
    // Each factor below 2^32, so no product of two overflows 64 bits; a zero extent leaves nothing to count.
    const bool wraps = a >= limit || b >= limit || c >= limit || (c != 0 && a * b >= limit) || a * b * c >= limit;
    if (wraps) {
        throw common::exception_invalid_argument(std::string(refusal), 1);
    }
    return static_cast<std::uint32_t>(a * b * c);
}

void wait_for_inputs(cudaStream_t stream, std::initializer_list<const halvex::data::IGenericData*> inputs)
{
    for (const auto* input : inputs) {
        cuda::data::MemoryCudaOptimized::wait_for_stream(stream, input->get_cuda_stream());
    }
}

}  // namespace detail
}  // namespace halvex::cuda::userplugin

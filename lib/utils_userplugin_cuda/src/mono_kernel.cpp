/*
 * Builds a grey image from a float cube by queueing a brightness reference and then a band-mean
 * kernel on the result's stream. A float result is written by the kernel directly; an 8-bit result
 * goes through an intermediate float image that NPP rounds and clamps. Both routes share one
 * helper, while the caller owns the reference and releases it once the last work is queued.
 * Arguments are checked before any device memory is requested.
 */
#include <halvex/cuda/userplugin/mono_kernel.hpp>

#include <climits>
#include <string>

#include <cuda_runtime.h>
#include <npp.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/npp_context.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "display_mean.hpp"
#include "kernels/mono.hpp"

namespace halvex::cuda::userplugin {
namespace {
using halvex::data::GenericData;

// The colour launcher throws the same text, and the header documents it for both, so keep the two
// in step.
constexpr const char* cube_refusal = "Userplugin FastRGB only supports 32 bit float input data!";
constexpr const char* result_refusal = "Unsupported result data type in FastMono userplugin!";
constexpr const char* shape_refusal =
    "Userplugin FastMono needs a one-channel result of the cube's columns and rows and a window of two bands!";

/// Queues the brightness reference into `mean` and the kernel into `output` (float, the result's columns and rows).
void queue_mono(const GenericData<float>& cube, const GenericData<unsigned int>& window, bool normalise, float* output,
                std::uint64_t columns, std::uint64_t rows, const detail::queued_mean& mean, cudaStream_t stream)
{
    const auto* cube_device = static_cast<const float*>(cube.memory()->get_const_device());
    const auto* window_device = static_cast<const unsigned int*>(window.memory()->get_const_device());
    // The waits must be queued before the mean and the kernel, or these could read the cube or the
    // window while another stream is still writing them.
    detail::wait_for_inputs(stream, {&cube, &window});
    const float scale = detail::queue_display_mean(cube, cube_device, normalise, mean, stream);
    // The casts to 32 bits lose nothing, since the caller's count check also bounds each extent by
    // itself. Sizes go in as columns, rows, channels.
    kernels::launch_fast_mono(
        cube_device, output, mean.get(), scale,
        dim3(static_cast<unsigned int>(cube.getColumns()), static_cast<unsigned int>(cube.getRows()),
             static_cast<unsigned int>(cube.getChannels())),
        dim3(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows), 1), window_device, stream);
}
}  // namespace

void runFastMonoKernel(std::shared_ptr<halvex::data::IGenericData> cube,
                       std::shared_ptr<halvex::data::IGenericData> result,
                       std::shared_ptr<GenericData<unsigned int>> window, bool normalise)
{
    // Null pointers come out of these casts as null, so a missing cube or result is refused as a
    // wrong type before it is dereferenced.
    const auto float_cube = std::dynamic_pointer_cast<GenericData<float>>(cube);
    if (!float_cube) {
        throw common::exception_cast_error_dynamic(std::string(cube_refusal), 1);
    }
    const auto float_result = std::dynamic_pointer_cast<GenericData<float>>(result);
    const auto byte_result = std::dynamic_pointer_cast<GenericData<unsigned char>>(result);
    if ((!float_result && !byte_result) || !window) {
        throw common::exception_cast_error_dynamic(std::string(result_refusal), 1);
    }
    const std::uint64_t columns = result->getColumns();
    const std::uint64_t rows = result->getRows();
    if (columns != cube->getColumns() || rows != cube->getRows() || result->getChannels() != 1 ||
        window->length() != 2) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }
    // One check serves cube and result: with at least one band, the cube has no fewer values than
    // the one-channel result has pixels.
    detail::checked_count(cube->getColumns(), cube->getRows(), cube->getChannels(), shape_refusal);
    // The byte step must fit the int that NPP takes, so at most 536870911 columns pass. The limit
    // holds for float results too, although they skip the conversion.
    if (columns * sizeof(float) > INT_MAX) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }

    const cudaStream_t stream = result->get_cuda_stream();
    // No clamping on this route: a band mean of 20000 without `normalise` stays at about 510 here,
    // where an 8-bit result gets 255.
    if (float_result) {
        auto* output = static_cast<float*>(float_result->memory()->get_mutable_device());
        detail::queued_mean mean(stream);
        queue_mono(*float_cube, *window, normalise, output, columns, rows, mean, stream);
        mean.release();
        return;
    }
    // Bytes come from a float image bound to the stream, so the pool keeps it until the conversion has run.
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    args.stream = stream;
    // `create` takes rows before columns, the reverse of the dim3 sizes. Both are 64-bit integers,
    // so a swap would still compile.
    const auto values = GenericData<float>::create(rows, columns, 1, args);
    auto* values_device = static_cast<float*>(values->memory()->get_mutable_device());
    auto* bytes_device = static_cast<Npp8u*>(byte_result->memory()->get_mutable_device());
    detail::queued_mean mean(stream);
    queue_mono(*float_cube, *window, normalise, values_device, columns, rows, mean, stream);
    const NppiSize roi{static_cast<int>(columns), static_cast<int>(rows)};
    // The source range equals the target range, so values are only rounded and clamped. Steps are
    // in bytes: 640 columns give 2560 for the floats and 640 for the result, whose rows are packed
    // without padding.
    if (columns != 0 && rows != 0 &&
        nppiScale_32f8u_C1R_Ctx(values_device, static_cast<int>(columns * sizeof(float)), bytes_device,
                                static_cast<int>(columns), roi, 0.0F, 255.0F,
                                common::cuda::getNppContext(stream)) != NPP_SUCCESS) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }
    // If the conversion throws instead, the destructor of `mean` queues this free.
    mean.release();
}
}  // namespace halvex::cuda::userplugin

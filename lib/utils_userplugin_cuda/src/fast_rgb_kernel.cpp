/*
 * Builds an 8-bit colour image from a float cube in two steps on the result's stream: a kernel
 * writes float colours into an intermediate image, then NPP rounds and clamps them into the
 * result. Types, shapes and 32-bit limits are checked before any device memory is requested. The
 * brightness reference is a double in device memory, so its computation is queued before the
 * kernel that reads it and its free after.
 */
#include <halvex/cuda/userplugin/fast_rgb_kernel.hpp>

#include <climits>
#include <string>

#include <cuda_runtime.h>
#include <npp.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/npp_context.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "display_mean.hpp"
#include "kernels/FastRGB.hpp"

namespace halvex::cuda::userplugin {
namespace {
using halvex::data::GenericData;

constexpr const char* cube_refusal = "Userplugin FastRGB only supports 32 bit float input data!";
constexpr const char* result_refusal = "Unsupported result data type in FastRGB userplugin!";
constexpr const char* shape_refusal =
    "Userplugin FastRGB needs a three-channel result of the cube's columns and rows and a band table of three rows!";
}  // namespace

void runFastRGBKernel(std::shared_ptr<halvex::data::IGenericData> cube,
                      std::shared_ptr<halvex::data::IGenericData> result,
                      std::shared_ptr<GenericData<unsigned int>> table, bool normalise)
{
    // A null cube fails this cast just like one of another element type, so `cube` can be
    // dereferenced below.
    const auto float_cube = std::dynamic_pointer_cast<GenericData<float>>(cube);
    if (!float_cube) {
        throw common::exception_cast_error_dynamic(std::string(cube_refusal), 1);
    }
    const auto byte_result = std::dynamic_pointer_cast<GenericData<unsigned char>>(result);
    if (!byte_result || !table) {
        throw common::exception_cast_error_dynamic(std::string(result_refusal), 1);
    }
    const std::uint64_t columns = result->getColumns();
    const std::uint64_t rows = result->getRows();
    if (columns != cube->getColumns() || rows != cube->getRows() || result->getChannels() != 3 ||
        table->length() != 6) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }
    // The returned counts are dropped; the calls matter for their throw. The colours need their
    // own check: a one-band cube of 40000 x 40000 has 1.6e9 values and passes, but its 4.8e9
    // colour values do not.
    detail::checked_count(cube->getColumns(), cube->getRows(), cube->getChannels(), shape_refusal);
    detail::checked_count(columns, rows, 3, shape_refusal);
    // NPP takes line steps as int. At 12 bytes per pixel, 178956970 columns still fit and one more
    // is refused.
    if (columns * 3 * sizeof(float) > INT_MAX) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }

    const cudaStream_t stream = result->get_cuda_stream();
    // The float colours live in an image bound to the stream, so the pool keeps it until the conversion has run.
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    args.stream = stream;
    const auto colours = GenericData<float>::create(rows, columns, 3, args);
    auto* colours_device = static_cast<float*>(colours->memory()->get_mutable_device());
    auto* bytes_device = static_cast<Npp8u*>(byte_result->memory()->get_mutable_device());
    const auto* cube_device = static_cast<const float*>(float_cube->memory()->get_const_device());
    const auto* table_device = static_cast<const unsigned int*>(table->memory()->get_const_device());
    detail::wait_for_inputs(stream, {float_cube.get(), table.get()});

    detail::queued_mean mean(stream);
    // Without `normalise` a band mean of 2000 becomes 255 / 10000 * 2000 = 51. With it, at a
    // factor of 127.5 and a cube mean of 1000, the same 2000 becomes 255.
    const float scale = detail::queue_display_mean(*float_cube, cube_device, normalise, mean, stream);
    kernels::launch_fast_rgb(
        cube_device, colours_device, mean.get(), scale,
        dim3(static_cast<unsigned int>(cube->getColumns()), static_cast<unsigned int>(cube->getRows()),
             static_cast<unsigned int>(cube->getChannels())),
        dim3(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows), 3), table_device, stream);
    // Mapping 0 ... 255 onto 0 ... 255 leaves the scale alone, so this call only rounds and
    // clamps. An empty image skips it, because any status but NPP_SUCCESS throws.
    if (columns != 0 && rows != 0 &&
        nppiScale_32f8u_C3R_Ctx(colours_device, static_cast<int>(columns * 3 * sizeof(float)), bytes_device,
                                static_cast<int>(columns * 3),
                                NppiSize{static_cast<int>(columns), static_cast<int>(rows)}, 0.0F, 255.0F,
                                common::cuda::getNppContext(stream)) != NPP_SUCCESS) {
        throw common::exception_invalid_argument(std::string(shape_refusal), 1);
    }
    // Freed only now, behind the kernel that reads it. The explicit call reports a failing free,
    // which the destructor would swallow.
    mean.release();
}
}  // namespace halvex::cuda::userplugin

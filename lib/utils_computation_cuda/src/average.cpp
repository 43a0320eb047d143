/*
 * Computes the element-by-element mean of several GPU buffers with NPP and offers it to the rest
 * of the program through the seam registry. Float inputs are summed straight into the result,
 * while 8 and 16 bit inputs are widened into a float accumulator and narrowed at the end. Each
 * call queues its work on one stream, the result's for float and the accumulator's for integers.
 * Afterwards the other buffers' streams are made to wait for it, so their memory is not reused or
 * read too early.
 */
#include <halvex/cuda/computation/average.hpp>

#include <cstdint>
#include <string>

#include <cuda_runtime.h>
#include <npp.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/cuda/data/npp_context.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;
using cuda::data::MemoryCudaOptimized;

// Handed to cudaAssert with a fixed line number, so a failed memset is reported under this place
// and not under the line that calls it.
constexpr const char* source_path = "lib/utils_computation_cuda/include/halvex/cuda/computation/average";

/// Every buffer as one single-channel image of columns x channels by rows.
struct geometry {
    // Width and height in elements, whereas the step below is in bytes, as NPP expects.
    NppiSize size;
    int step_f32;
};

// Channels are folded into the width because the mean treats each element alike. An image of 640
// columns, 480 rows and 3 channels becomes 1920 by 480 with a float step of 7680 bytes. Rows are
// taken as packed without padding, and the width in bytes must fit an int.
template <typename R>
geometry geometry_of(const GenericData<R>& result)
{
    const int width = static_cast<int>(result.getColumns() * result.getChannels());
    return {NppiSize{width, static_cast<int>(result.getRows())}, width * static_cast<int>(sizeof(float))};
}

/// Keeps the device memory of `item` from being reused while `work` may still read it.
template <typename T>
void hold_until_done(const GenericData<T>& item, cudaStream_t work)
{
    MemoryCudaOptimized::wait_for_stream(item.get_cuda_stream(), work);
}

// Values keep their size: an 8 bit 200 becomes 200.0f. The else branch takes T to be 16 bit, which
// holds because averageGenericDatasCUDA lets only the two integer types through.
template <typename T>
void widen(const T* input, int step, float* scratch, int scratch_step, NppiSize size, const NppStreamContext& ctx)
{
    if constexpr (std::is_same_v<T, unsigned char>) {
        nppiConvert_8u32f_C1R_Ctx(input, step, scratch, scratch_step, size, ctx);
    } else {
        nppiConvert_16u32f_C1R_Ctx(input, step, scratch, scratch_step, size, ctx);
    }
}

template <typename T>
void narrow(const float* accumulator, int accumulator_step, T* result, int step, NppiSize size,
            const NppStreamContext& ctx)
{
    if constexpr (std::is_same_v<T, unsigned char>) {
        // Source and target ranges are both 0 to 255, so this scaling only rounds and clamps; a
        // mean of 200 stays 200.
        nppiScale_32f8u_C1R_Ctx(accumulator, accumulator_step, result, step, size, 0.0f, 255.0f, ctx);
    } else {
        nppiConvert_32f16u_C1R_Ctx(accumulator, accumulator_step, result, step, size, NPP_RND_NEAR, ctx);
    }
}

// The result doubles as the accumulator and is cleared first, so it must not be one of the inputs.
// Inputs of 1, 2 and 6 leave 9 in it, which the scale of 1/3 turns into 3.
void average_float(const std::vector<std::shared_ptr<GenericData<float>>>& inputs,
                   const std::shared_ptr<GenericData<float>>& result)
{
    // Needs at least one input: an empty list makes the scale infinite, and the cleared sum times
    // infinity is NaN.
    const float scale = 1.0f / static_cast<float>(inputs.size());
    const geometry g = geometry_of(*result);
    const cudaStream_t work = result->get_cuda_stream();
    const NppStreamContext ctx = common::cuda::getNppContext(work);
    auto* sum = static_cast<float*>(result->memory()->get_mutable_device());
    // All-zero bytes are 0.0f, so a byte fill is enough. It is queued on the same stream as the
    // additions and therefore runs before them.
    common::cuda::cudaAssert(cudaMemsetAsync(sum, 0, result->totalBytes(), work), source_path, 35, false);
    for (const auto& input : inputs) {
        nppiAdd_32f_C1IR_Ctx(static_cast<const float*>(input->get_const_device_anonymous()), g.step_f32, sum,
                             g.step_f32, g.size, ctx);
    }
    // The exact comparison is sound here: a single input gives exactly 1.0f, and its sum is
    // already the mean.
    if (scale != 1.0f) {
        nppiMulC_32f_C1IR_Ctx(scale, sum, g.step_f32, g.size, ctx);
    }
    // Comes after the last addition is queued, so that the wait covers all reads of the inputs.
    for (const auto& input : inputs) {
        hold_until_done(*input, work);
    }
}

// The sum is kept in float because it would overflow T: two 8 bit values of 200 add up to 400.
// Float holds whole numbers exactly up to 2^24, so full-scale 16 bit sums are exact for up to 256
// inputs (65535 x 256 = 16776960).
template <typename T>
void average_integer(const std::vector<std::shared_ptr<GenericData<T>>>& inputs,
                     const std::shared_ptr<GenericData<T>>& result)
{
    const float scale = 1.0f / static_cast<float>(inputs.size());
    const geometry g = geometry_of(*result);
    const int step = g.size.width * static_cast<int>(sizeof(T));
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    // The additions start from the accumulator's contents, so it has to begin at zero. The scratch
    // image shares these arguments although each widening overwrites it.
    args.zeroInit = true;
    const auto accumulator = GenericData<float>::create(result->size(), args, false, halvex::data::RowColumnChannel);
    // Working on the accumulator's own stream means that the accumulator needs no hold of its own
    // when it is released.
    const cudaStream_t work = accumulator->get_cuda_stream();
    const NppStreamContext ctx = common::cuda::getNppContext(work);
    auto* sum = static_cast<float*>(accumulator->memory()->get_mutable_device());
    {
        const auto scratch = GenericData<float>::create(result->size(), args, false, halvex::data::RowColumnChannel);
        auto* widened = static_cast<float*>(scratch->memory()->get_mutable_device());
        // One scratch image serves all inputs: the stream runs in order, so each addition has read
        // it before the next widening overwrites it.
        for (const auto& input : inputs) {
            widen(static_cast<const T*>(input->get_const_device_anonymous()), step, widened, g.step_f32, g.size, ctx);
            nppiAdd_32f_C1IR_Ctx(widened, g.step_f32, sum, g.step_f32, g.size, ctx);
        }
        // Has to stand before the closing brace, which drops the scratch image while its last
        // addition may still be queued.
        hold_until_done(*scratch, work);
    }
    if (scale != 1.0f) {
        nppiMulC_32f_C1IR_Ctx(scale, sum, g.step_f32, g.size, ctx);
    }
    narrow(sum, g.step_f32, static_cast<T*>(result->memory()->get_mutable_device()), step, g.size, ctx);
    // The result was written on the accumulator's stream, so its own stream must wait before later
    // work there can read the finished mean.
    MemoryCudaOptimized::wait_for_stream(result->get_cuda_stream(), work);
    for (const auto& input : inputs) {
        hold_until_done(*input, work);
    }
}
}  // namespace

template <typename T, typename R>
void averageGenericDatasCUDA(std::vector<std::shared_ptr<GenericData<T>>> inputs,
                             std::shared_ptr<GenericData<R>> result)
{
    static_assert(std::is_same_v<T, R>, "the mean keeps the element type");
    if constexpr (std::is_same_v<T, float>) {
        average_float(inputs, result);
    } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
        average_integer(inputs, result);
    } else {
        // Of the instantiations below only double gets here: it compiles, but a call throws.
        throw common::exception_implementation_error(std::string("Invalid data type for CUDA averaging"), 1);
    }
}

template void
    averageGenericDatasCUDA<unsigned char, unsigned char>(std::vector<std::shared_ptr<GenericData<unsigned char>>>,
                                                          std::shared_ptr<GenericData<unsigned char>>);
template void
    averageGenericDatasCUDA<unsigned short, unsigned short>(std::vector<std::shared_ptr<GenericData<unsigned short>>>,
                                                            std::shared_ptr<GenericData<unsigned short>>);
template void averageGenericDatasCUDA<float, float>(std::vector<std::shared_ptr<GenericData<float>>>,
                                                    std::shared_ptr<GenericData<float>>);
template void averageGenericDatasCUDA<double, double>(std::vector<std::shared_ptr<GenericData<double>>>,
                                                      std::shared_ptr<GenericData<double>>);

// Publishes the averaging functions as a table of pointers, one slot per element type. The f64
// slot is filled too, so a double average fails with the exception above and not on an empty
// pointer.
void register_module(common::SeamRegistry& registry)
{
    registry.add_module("cuda_computation");
    auto averager = std::make_shared<halvex::computation::GpuAverager>();
    averager->u8 = &averageGenericDatasCUDA<unsigned char, unsigned char>;
    averager->u16 = &averageGenericDatasCUDA<unsigned short, unsigned short>;
    averager->f32 = &averageGenericDatasCUDA<float, float>;
    averager->f64 = &averageGenericDatasCUDA<double, double>;
    registry.provide<halvex::computation::GpuAverager>(
        "GPU averaging", std::shared_ptr<const halvex::computation::GpuAverager>(std::move(averager)));
}

// Can be called repeatedly: once the process registry holds a GpuAverager, whoever provided it,
// nothing more is added.
void register_gpu_averaging()
{
    auto& registry = common::SeamRegistry::process();
    if (registry.find<halvex::computation::GpuAverager>() == nullptr) {
        register_module(registry);
    }
}
}  // namespace halvex::cuda::computation

/*
 * Converts the elements of a GPU buffer to another type, handing a factor to the kernel. There are
 * two ways in: launchers named after their types, which take raw device pointers, and
 * convert_on_gpu, which allocates the result and finds the input's type at run time. Both end in
 * the same helper, which makes the output's stream wait for the input's and then queues the
 * kernel. Neither waits for the GPU; a separate function blocks until a stream has finished.
 */
#include <halvex/cuda/computation/convert_to.hpp>

#include <cstdint>

#include <cuda_runtime.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/convert_to.hpp"
#include "kernels/launch_grid.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* size_refusal = "convertTo cannot process data - Buffer too large!";

// Each thread steps by the whole grid in 32 bits, so a count within one stride of 2^32 would wrap its index.
constexpr std::uint64_t conversion_element_limit = (std::uint64_t{1} << 32) -
                                                   std::uint64_t{kernels::conversion_blocks} * kernels::block_threads;

/// The types an input is tried as, in this order.
using conversion_input_types = detail::element_types<unsigned short, unsigned char, float, unsigned int, double>;

// The wait must be queued before the kernel, or it could read input that is still being written.
// The count is not checked here: convert_on_gpu checks it beforehand, while users of the named
// launchers must keep n below conversion_element_limit themselves.
template <typename T, typename U>
void launch_pair(const T* input, U* output, unsigned int n, float factor, cudaStream_t input_stream,
                 cudaStream_t output_stream)
{
    cuda::data::MemoryCudaOptimized::wait_for_stream(output_stream, input_stream);
    kernels::launch_convert(input, output, n, factor, output_stream);
}
}  // namespace

// Name and type are separate arguments because a qualified type such as std::uint8_t cannot be
// pasted into a function name. The arguments uint8_t, std::uint8_t, float, float define
// convert_uint8_t_to_float.
#define HALVEX_CONVERT_LAUNCHER(T_NAME, T, U_NAME, U)                                                                  \
    void convert_##T_NAME##_to_##U_NAME(const T* input, U* output, unsigned int n, float factor,                       \
                                        cudaStream_t input_stream, cudaStream_t output_stream)                         \
    {                                                                                                                  \
        launch_pair(input, output, n, factor, input_stream, output_stream);                                            \
    }
#define HALVEX_CONVERT_LAUNCHERS_FROM(T_NAME, T)                                                                       \
    HALVEX_CONVERT_LAUNCHER(T_NAME, T, uint8_t, std::uint8_t)                                                          \
    HALVEX_CONVERT_LAUNCHER(T_NAME, T, uint16_t, std::uint16_t)                                                        \
    HALVEX_CONVERT_LAUNCHER(T_NAME, T, uint32_t, std::uint32_t)                                                        \
    HALVEX_CONVERT_LAUNCHER(T_NAME, T, float, float)                                                                   \
    HALVEX_CONVERT_LAUNCHER(T_NAME, T, double, double)
// Five input types times five output types give 25 launchers, including those that keep the type
// and only pass the factor on.
HALVEX_CONVERT_LAUNCHERS_FROM(uint8_t, std::uint8_t)
HALVEX_CONVERT_LAUNCHERS_FROM(uint16_t, std::uint16_t)
HALVEX_CONVERT_LAUNCHERS_FROM(uint32_t, std::uint32_t)
HALVEX_CONVERT_LAUNCHERS_FROM(float, float)
HALVEX_CONVERT_LAUNCHERS_FROM(double, double)
#undef HALVEX_CONVERT_LAUNCHERS_FROM
#undef HALVEX_CONVERT_LAUNCHER

namespace impl {
// Returns a new buffer of the input's size with elements of type U, or null when the input's type
// is not in conversion_input_types, so callers must test the result. The kernel may still be
// running on the result's stream at that point.
template <typename U>
std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu(const std::shared_ptr<const halvex::data::IGenericData>& input, float factor)
{
    // Checked before the allocation, so an input that is too large is refused without taking GPU
    // memory.
    const std::uint32_t n = detail::checked_element_count(*input, size_refusal, conversion_element_limit);
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    // Made before the input's type is known: an input of another type gives the block back to the pool at once.
    auto result = GenericData<U>::create(input->size(), args, false, halvex::data::RowColumnChannel);
    auto* output = static_cast<U*>(result->memory()->get_mutable_device());
    const cudaStream_t output_stream = result->get_cuda_stream();
    // The cast only removes const from the pointer for the visitor's sake; the lambda reads the
    // input through get_const_device and does not write to it.
    const bool converted = detail::visit_readable<conversion_input_types>(
        std::const_pointer_cast<halvex::data::IGenericData>(input), [&](auto typed) {
            using T = detail::element_of<decltype(typed)>;
            const auto* device = static_cast<const T*>(typed->memory()->get_const_device());
            launch_pair(device, output, n, factor, typed->get_cuda_stream(), output_stream);
        });
    // No type matched, so no kernel was queued and the unused result can be released straight
    // away.
    if (!converted) {
        return nullptr;
    }
    return result;
}

// Only the output type is a template parameter, so five instantiations cover all pairs; the input
// types are instantiated through the visitor's list.
template HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu<unsigned char>(const std::shared_ptr<const halvex::data::IGenericData>&, float);
template HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu<unsigned short>(const std::shared_ptr<const halvex::data::IGenericData>&, float);
template HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu<unsigned int>(const std::shared_ptr<const halvex::data::IGenericData>&, float);
template HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu<float>(const std::shared_ptr<const halvex::data::IGenericData>&, float);
template HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
convert_on_gpu<double>(const std::shared_ptr<const halvex::data::IGenericData>&, float);

// Blocks the calling thread until the work queued on the stream has finished. File and line come
// from the caller, so a failure is reported at the caller's place and not here.
void synchronize_stream(cudaStream_t stream, const char* file, int line)
{
    common::cuda::cudaAssert(cudaStreamSynchronize(stream), file, line, false);
}
}  // namespace impl
}  // namespace halvex::cuda::computation

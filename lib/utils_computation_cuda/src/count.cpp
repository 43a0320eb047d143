/*
 * Counts input elements against a target value on the GPU and delivers the result in a one-element
 * output. The input type is resolved first, then the output type, and the typed worker checks the
 * sizes before it touches device memory. The kernels work through an intermediate array of partial
 * counts, which is allocated, zeroed, used and released in that order around the launch. All work
 * is queued on the output's stream.
 */
#include <halvex/cuda/computation/count.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/count.hpp"
#include "kernels/element_types.hpp"
#include "reduction_limit.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Count operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Count operator!";
constexpr const char* output_refusal = "Count operator cannot process data - Output has more than one element!";
constexpr const char* count_refusal = "Count operator cannot process data - Buffer too large!";
}  // namespace

void apply_count(std::shared_ptr<halvex::data::IGenericData> in, std::shared_ptr<halvex::data::IGenericData> out,
                 float target)
{
    detail::dispatch_mutable(in, source_refusal, [&](auto typed_in) {
        using T = detail::element_of<decltype(typed_in)>;
        // The target stays a float through both dispatch steps: 2.5 is not rounded to the input's
        // type on the way to the kernel.
        impl::apply_count_partial<T>(std::move(typed_in), std::move(out), target);
    });
}

namespace impl {
template <typename T>
void apply_count_partial(std::shared_ptr<GenericData<T>> in, std::shared_ptr<halvex::data::IGenericData> out,
                         float target)
{
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        apply_count_specific<T, U>(std::move(in), std::move(typed_out), target);
    });
}

template <typename T, typename U>
void apply_count_specific(std::shared_ptr<GenericData<T>> in, std::shared_ptr<GenericData<U>> out, float target)
{
    const cudaStream_t stream = out->get_cuda_stream();
    // Exactly one element is required, so an output with a zero dimension is refused just like one
    // of 1 x 1 x 3.
    if (out->getRows() != 1 || out->getColumns() != 1 || out->getChannels() != 1) {
        throw common::exception_invalid_argument(std::string(output_refusal), 1);
    }
    // Passes an explicit element limit, which ties the accepted input size to what the kernel's
    // loop can step through.
    const std::uint32_t n = detail::checked_element_count(*in, count_refusal, detail::grid_stride_element_limit);

    const auto* in_device = static_cast<const T*>(in->memory()->get_const_device());
    auto* out_device = static_cast<U*>(out->memory()->get_mutable_device());
    // Must come before the launch, or the kernels could read the input while its own stream is
    // still writing it.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, in->get_cuda_stream());
    // The number of slots is the fixed count_blocks, whatever the input size; the memset below has
    // to clear that same number.
    detail::stream_temporary<unsigned int> partials(kernels::count_blocks, stream, __FILE__);
    // Zeroed first, so that a first stage that never ran counts nothing rather than leaving old memory.
    common::cuda::cudaAssert(cudaMemsetAsync(partials.get(), 0, kernels::count_blocks * sizeof(unsigned int), stream),
                             __FILE__, __LINE__, false);
    // Takes the partial counts and the output together, so the total reaches the output without a
    // detour through the host.
    kernels::launch_count(in_device, partials.get(), out_device, n, target, stream);
    // Only after the launch, because the queued kernels use the partial counts.
    partials.release();
}

#define HALVEX_COUNT_PARTIAL(T)                                                                                        \
    template HALVEX_EXPORT void apply_count_partial<T>(std::shared_ptr<GenericData<T>>,                                \
                                                       std::shared_ptr<halvex::data::IGenericData>, float);
#define HALVEX_COUNT_SPECIFIC(T, U)                                                                                    \
    template HALVEX_EXPORT void apply_count_specific<T, U>(std::shared_ptr<GenericData<T>>,                            \
                                                           std::shared_ptr<GenericData<U>>, float);
// The worker is instantiated for every pair of the element list, since either type can turn up at
// run time and the definitions are visible only in this file.
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_COUNT_PARTIAL)
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_COUNT_SPECIFIC)
#undef HALVEX_COUNT_PARTIAL
#undef HALVEX_COUNT_SPECIFIC
}  // namespace impl
}  // namespace halvex::cuda::computation

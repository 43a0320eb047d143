/*
 * Reduces a whole GPU buffer to a single element: its sum, mean or median. The element types are
 * found at run time in two steps, first the input's and then the output's, after which one typed
 * function checks the buffers and queues the work. All kernels run on the output's stream, which
 * first waits for the input's stream. Temporaries are bound to that same stream, so they may be
 * released here while kernels are still queued.
 */
#include <halvex/cuda/computation/accumulate.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/accumulate.hpp"
#include "kernels/element_types.hpp"
#include "reduction_limit.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Accumulate operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Accumulate operator!";
// The one refusal here about the output's shape; the two datatype refusals above go to the type
// dispatch instead.
constexpr const char* output_refusal = "Accumulate operator cannot process data - Output has more than one element!";
constexpr const char* type_refusal = "Invalid/Unknown accumulate computation type!";
constexpr const char* count_refusal = "Accumulate operator cannot process data - Buffer too large!";

// The sort counts its keys in a signed 32-bit integer.
constexpr std::uint64_t median_element_limit = std::uint64_t{1} << 31;

// Serves both sum and mean. The partial results are kept in double whatever T and U are, in
// kernels::reduce_blocks cells; the mean asks for one cell more.
template <typename T, typename U>
void queue_sum(const T* in, U* out, unsigned int n, bool mean, cudaStream_t stream)
{
    // Bound to the stream its kernels run on, so the pool keeps the cells until they have run.
    const auto partials = detail::stream_bound_buffer<double>(kernels::reduce_blocks + (mean ? 1 : 0), 1, 1, stream);
    auto* cells = static_cast<double*>(partials->memory()->get_mutable_device());
    if (mean) {
        // The factor is worked out on the host in double: 4 elements pass 0.25. For n == 0 the
        // division gives infinity, as this function has no separate path for an empty buffer.
        kernels::launch_accumulate_mean(in, cells, out, n, 1.0 / static_cast<double>(n), stream);
    } else {
        kernels::launch_accumulate_sum(in, cells, out, n, stream);
    }
}

// The input is const, so the sort gets a buffer of its own with room for n elements, and the
// caller's data keeps its order.
template <typename T, typename U>
void queue_median(const T* in, U* out, unsigned int n, cudaStream_t stream)
{
    // An empty input needs no temporaries, but the launch is still made because it is what
    // receives `out`. The types are spelled out since a bare nullptr has no element type to
    // deduce.
    if (n == 0) {
        kernels::launch_median<T, U>(in, nullptr, nullptr, 0, out, 0, stream);
        return;
    }
    // Both temporaries are bound to the stream, like the partial sums, so their streams need no wait.
    const auto sorted = detail::stream_bound_buffer<T>(n, 1, 1, stream);
    auto* sorted_device = static_cast<T*>(sorted->memory()->get_mutable_device());
    // The size query takes the sorted buffer's address, so that buffer has to exist before the
    // scratch size can be known.
    const std::size_t scratch_bytes = kernels::median_scratch_bytes(in, sorted_device, n, stream);
    // Declared outside the branch so that the scratch buffer is still owned when launch_median
    // queues its work. With a size of zero no buffer is made and the launch gets a null pointer.
    std::shared_ptr<GenericData<char>> scratch;
    void* scratch_device = nullptr;
    if (scratch_bytes > 0) {
        scratch = detail::stream_bound_buffer<char>(scratch_bytes, 1, 1, stream);
        scratch_device = scratch->memory()->get_mutable_device();
    }
    kernels::launch_median(in, sorted_device, scratch_device, scratch_bytes, out, n, stream);
}
}  // namespace

void compute_accumulate(std::shared_ptr<halvex::data::IGenericData> in, std::shared_ptr<halvex::data::IGenericData> out,
                        AccumulateType type)
{
    // The lambda moves `out` away, so it may run only once per call; that holds because the buffer
    // has one element type.
    detail::dispatch_mutable(in, source_refusal, [&](auto typed_in) {
        using T = detail::element_of<decltype(typed_in)>;
        impl::compute_accumulate_partial<T>(std::move(typed_in), std::move(out), type);
    });
}

namespace impl {
template <typename T>
void compute_accumulate_partial(std::shared_ptr<GenericData<T>> in, std::shared_ptr<halvex::data::IGenericData> out,
                                AccumulateType type)
{
    // T is fixed by now and U is found in the same way. An unsupported input is therefore reported
    // before an unsupported output.
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        compute_accumulate_specific<T, U>(std::move(in), std::move(typed_out), type);
    });
}

// The checks come before the stream wait and the launches, so a refused shape or size queues no
// work.
template <typename T, typename U>
void compute_accumulate_specific(std::shared_ptr<GenericData<T>> in, std::shared_ptr<GenericData<U>> out,
                                 AccumulateType type)
{
    const cudaStream_t stream = out->get_cuda_stream();
    // Each dimension must be exactly 1, so an output with a zero dimension is refused as well as
    // one with several elements.
    if (out->getColumns() != 1 || out->getRows() != 1 || out->getChannels() != 1) {
        throw common::exception_invalid_argument(std::string(output_refusal), 1);
    }
    // The median has its own limit, 2^31, because of the sort's signed count; sum and mean use the
    // limit of the grid-stride kernels.
    const std::uint32_t n = detail::checked_element_count(
        *in, count_refusal, type == AccumulateType::median ? median_element_limit : detail::grid_stride_element_limit);

    const auto* in_device = static_cast<const T*>(in->memory()->get_const_device());
    auto* out_device = static_cast<U*>(out->memory()->get_mutable_device());
    // Must precede the launches: they go to the output's stream, and without the wait they could
    // read the input before its pending writes are done.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, in->get_cuda_stream());
    // Each case returns, so only a value outside the three enumerators reaches the throw below. A
    // new enumerator needs a case here and a choice of element limit above.
    switch (type) {
    case AccumulateType::sum: queue_sum(in_device, out_device, n, false, stream); return;
    case AccumulateType::median: queue_median(in_device, out_device, n, stream); return;
    case AccumulateType::mean: queue_sum(in_device, out_device, n, true, stream); return;
    }
    throw common::exception_enum_not_handled(std::string(type_refusal), 1);
}

#define HALVEX_ACCUMULATE_PARTIAL(T)                                                                                   \
    template HALVEX_EXPORT void compute_accumulate_partial<T>(                                                         \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<halvex::data::IGenericData>, AccumulateType);
#define HALVEX_ACCUMULATE_SPECIFIC(T, U)                                                                               \
    template HALVEX_EXPORT void compute_accumulate_specific<T, U>(std::shared_ptr<GenericData<T>>,                     \
                                                                  std::shared_ptr<GenericData<U>>, AccumulateType);
// The template bodies live in this source file, so other translation units can link only to the
// types instantiated here.
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_ACCUMULATE_PARTIAL)
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_ACCUMULATE_SPECIFIC)
#undef HALVEX_ACCUMULATE_PARTIAL
#undef HALVEX_ACCUMULATE_SPECIFIC
}  // namespace impl
}  // namespace halvex::cuda::computation

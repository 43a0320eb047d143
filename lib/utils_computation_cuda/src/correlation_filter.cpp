/*
 * Removes match regions too small to hold a square from a label image, by one NPP morphological
 * opening or closing. filter_geometry_of first brings the sizes into the int range NPP works with;
 * filter_labels then relies on that result and queues mask, scratch memory and filter on one
 * stream. The overloads of morph_buffer_size and morph map the element type to the matching NPP
 * function. Mask and scratch are given back only after the filter has been queued, since it still
 * reads them when it runs.
 */
#include "correlation_filter.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>

#include <npp.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/computation/correlation.hpp>
#include <halvex/cuda/data/npp_context.hpp>

#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
// Where runtime failures of the mask are reported from, as the unit has always named them.
constexpr const char* source_path = "lib/utils_computation_cuda/src/kernels/correlation";
// Constants instead of __LINE__, so the reported numbers stay the same when lines in this file
// move.
constexpr int mask_allocation_line = 14;
constexpr int mask_fill_line = 15;
constexpr int mask_release_line = 322;

/// Frees the mask on its stream at release() or, on an exit by exception, at destruction.
class queued_mask {
public:
    queued_mask(unsigned char* mask, cudaStream_t stream) : mask_(mask), stream_(stream) {}
    // Copying would leave two owners that free the same mask.
    queued_mask(const queued_mask&) = delete;
    queued_mask& operator=(const queued_mask&) = delete;
    ~queued_mask()
    {
        if (mask_ != nullptr) {
            (void)cudaFreeAsync(mask_, stream_);  // an exception is already on its way
        }
    }
    unsigned char* get() const noexcept { return mask_; }
    void release()
    {
        // The exchange empties mask_ before the status is examined, so if cudaAssert throws, the
        // destructor finds null and does not free a second time.
        common::cuda::cudaAssert(cudaFreeAsync(std::exchange(mask_, nullptr), stream_), source_path, mask_release_line,
                                 false);
    }

private:
    unsigned char* mask_;
    cudaStream_t stream_;
};

// The unnamed second parameter only selects the overload by its type; its value is not used.
void morph_buffer_size(NppiSize roi, unsigned char, int* bytes)
{
    nppiMorphGetBufferSize_8u_C1R(roi, bytes);
}
void morph_buffer_size(NppiSize roi, unsigned short, int* bytes)
{
    nppiMorphGetBufferSize_16u_C1R(roi, bytes);
}
void morph_buffer_size(NppiSize roi, float, int* bytes)
{
    nppiMorphGetBufferSize_32f_C1R(roi, bytes);
}

/// The NPP statuses are not examined: the arguments were checked before anything was queued.
void morph(bool open, const Npp8u* src, int step, NppiSize size, Npp8u* dst, const Npp8u* mask, NppiSize mask_size,
           NppiPoint anchor, Npp8u* scratch, const NppStreamContext& ctx)
{
    // Opening and closing share one signature, so a single call serves both. It passes the same
    // step for source and destination, which means both images must have the same row layout.
    const auto f = open ? nppiMorphOpenBorder_8u_C1R_Ctx : nppiMorphCloseBorder_8u_C1R_Ctx;
    f(src, step, size, NppiPoint{0, 0}, dst, step, size, mask, mask_size, anchor, scratch, NPP_BORDER_REPLICATE, ctx);
}
void morph(bool open, const Npp16u* src, int step, NppiSize size, Npp16u* dst, const Npp8u* mask, NppiSize mask_size,
           NppiPoint anchor, Npp8u* scratch, const NppStreamContext& ctx)
{
    const auto f = open ? nppiMorphOpenBorder_16u_C1R_Ctx : nppiMorphCloseBorder_16u_C1R_Ctx;
    f(src, step, size, NppiPoint{0, 0}, dst, step, size, mask, mask_size, anchor, scratch, NPP_BORDER_REPLICATE, ctx);
}
void morph(bool open, const Npp32f* src, int step, NppiSize size, Npp32f* dst, const Npp8u* mask, NppiSize mask_size,
           NppiPoint anchor, Npp8u* scratch, const NppStreamContext& ctx)
{
    const auto f = open ? nppiMorphOpenBorder_32f_C1R_Ctx : nppiMorphCloseBorder_32f_C1R_Ctx;
    f(src, step, size, NppiPoint{0, 0}, dst, step, size, mask, mask_size, anchor, scratch, NPP_BORDER_REPLICATE, ctx);
}
}  // namespace

unsigned char* getRectNPPMask(int width, int height, cudaStream_t stream)
{
    // In 64 bits: a square of 46341 or more on a side has more bytes than an int holds.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    void* mask = nullptr;
    common::cuda::cudaAssert(cudaMallocAsync(&mask, bytes, stream), source_path, mask_allocation_line, false);
    // The status is kept rather than asserted at once, because the mask has to be freed before
    // cudaAssert throws; no caller holds the pointer yet. Every byte is non-zero, so the whole
    // rectangle belongs to the structuring element.
    const cudaError_t filled = cudaMemsetAsync(mask, 255, bytes, stream);
    if (filled != cudaSuccess) {
        (void)cudaFreeAsync(mask, stream);
    }
    common::cuda::cudaAssert(filled, source_path, mask_fill_line, false);
    return static_cast<unsigned char*>(mask);
}

namespace detail {

std::uint64_t filter_mask_side(std::uint32_t min_result_size, std::uint64_t columns, std::uint64_t rows)
{
    // For a 10 x 4 image the cap is 2 x 10 + 1 = 21: a size of 50 becomes 21, while a size of 5
    // stays 5. With the anchor at 10, the square reaches 10 pixels to either side and so covers
    // all columns even from column 0.
    return std::min<std::uint64_t>(min_result_size, 2 * std::max(columns, rows) + 1);
}

template <typename U>
filter_geometry filter_geometry_of(std::uint64_t columns, std::uint64_t rows, std::uint32_t min_result_size,
                                   const char* refusal)
{
    constexpr std::uint64_t int_limit = INT_MAX;
    const std::uint64_t side = filter_mask_side(min_result_size, columns, rows);
    const std::uint64_t line_step = columns * sizeof(U);  // columns are below 2^32: no overflow
    // columns needs no test of its own, since the line step is at least as large. For float,
    // 600000000 columns fit an int, but their step of 2400000000 bytes does not and is refused.
    if (line_step > int_limit || rows > int_limit || side > int_limit) {
        throw common::exception_invalid_argument(std::string(refusal), 1);
    }
    return {static_cast<int>(columns), static_cast<int>(rows), static_cast<int>(line_step), static_cast<int>(side)};
}

template <typename U>
void filter_labels(const U* labels, halvex::data::GenericData<U>& out, const filter_geometry& geometry,
                   float match_label, float nomatch_label, cudaStream_t stream)
{
    const int side = geometry.mask_side;
    // Owned from the start, so an exception from the scratch allocation below still frees the
    // mask.
    queued_mask mask(getRectNPPMask(side, side, stream), stream);
    const NppStreamContext ctx = common::cuda::getNppContext(stream);
    auto* destination = static_cast<U*>(out.memory()->get_mutable_device());
    const NppiSize size{geometry.columns, geometry.rows};
    int scratch_bytes = 0;
    // Starts from 0 because the NPP status is not looked at: a query that writes nothing leaves an
    // empty scratch size, not a random one.
    morph_buffer_size(size, U{}, &scratch_bytes);
    {
        // A negative size is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned number.
        const auto scratch = stream_bound_buffer<unsigned char>(static_cast<std::uint64_t>(std::max(scratch_bytes, 0)),
                                                                1, 1, stream);
        // The labels as received decide: for an integer output two labels may have become one value.
        const bool open = match_label > nomatch_label;
        // Opening removes small bright regions, closing small dark ones, so the choice depends on
        // which label is higher. With match 255, nomatch 0 and side 3, an isolated 2 x 2 patch of
        // matches vanishes while a 3 x 3 patch stays. An even side has no centre: side 4 puts the
        // anchor at 2, with two mask pixels before it and one after.
        morph(open, labels, geometry.line_step, size, destination, mask.get(), NppiSize{side, side},
              NppiPoint{side / 2, side / 2}, static_cast<Npp8u*>(scratch->memory()->get_mutable_device()), ctx);
    }
    // Released explicitly on the normal path so that a failure is reported; the destructor has to
    // ignore it.
    mask.release();
}

#define HALVEX_FILTER_FOR(U)                                                                                           \
    template filter_geometry filter_geometry_of<U>(std::uint64_t, std::uint64_t, std::uint32_t, const char*);          \
    template void filter_labels<U>(const U*, halvex::data::GenericData<U>&, const filter_geometry&, float, float,      \
                                   cudaStream_t);
// These three types have to agree with filterable in correlation.cpp.
HALVEX_FILTER_FOR(unsigned char)
HALVEX_FILTER_FOR(unsigned short)
HALVEX_FILTER_FOR(float)
#undef HALVEX_FILTER_FOR

}  // namespace detail
}  // namespace halvex::cuda::computation

// Mean and minimum/maximum of a region.
#include <npp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "image_work.hpp"

namespace {

using namespace halvex_npp::detail;

/// One double per row: the row sums of the mean.
std::size_t mean_scratch_bytes(NppiSize roi)
{
    // The cast comes before the multiplication, so the size is worked out in std::size_t: 11 rows
    // give 88 bytes. mean() evaluates this before it knows whether the ROI is valid, so a negative
    // height merely converts to a huge size.
    return static_cast<std::size_t>(roi.height) * sizeof(double);
}

/// Writes the scratch size scratch_bytes(roi) to bytes, once roi and bytes are checked.
NppStatus report_size(NppiSize roi, std::size_t* bytes, std::size_t (*scratch_bytes)(NppiSize))
{
    // The pointer is tested before the ROI, so a call that gets both wrong reports the null
    // pointer. On either failure *bytes is left unwritten.
    if (bytes == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    if (auto status = check_size(roi); status != NPP_SUCCESS) {
        return status;
    }
    *bytes = scratch_bytes(roi);
    return NPP_SUCCESS;
}

// Not a template, unlike min_max_size: the row sums are doubles whatever the pixel type, so one
// size serves all four queries.
NppStatus mean_size(NppiSize roi, std::size_t* bytes)
{
    return report_size(roi, bytes, mean_scratch_bytes);
}

// Works in two stages inside one queued operation: a sum per row into scratch, then the total of
// those sums divided by the pixel count. A success status says that the arguments passed and the
// work was queued; *result is written when the operation runs.
template <class T>
NppStatus mean(const T* src, int step, NppiSize roi, Npp8u* scratch, Npp64f* result, const NppStreamContext& ctx)
{
    if (auto status = first_failure(check_image(src, step, roi, sizeof(T)),
                                    check_device(scratch, mean_scratch_bytes(roi)),
                                    check_device(result, sizeof(double)));
        status != NPP_SUCCESS) {
        return status;
    }
    // Everything is captured by value because the operation may run after this call has returned.
    // The image, scratch and result blocks must therefore stay allocated until the stream has
    // reached it.
    return queue_on(ctx, [src, step, roi, scratch, result] {
        // The caller's byte buffer is used as an array of doubles, so it must be aligned for
        // double.
        auto* row_sums = reinterpret_cast<double*>(scratch);
        const auto image = rows_of(src, step);
        for (int y = 0; y < roi.height; ++y) {
            const T* row = image.row(y);
            if constexpr (std::is_integral_v<T>) {
                // 32-bit sums over runs short enough never to overflow, which the compiler vectorises; the row
                // total is exact in 64 bits and in double alike.
                using run_sum = std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>;
                // The largest run that fits: 2^23 pixels of 255 make 2,139,095,040, and 2^15
                // pixels of 65535 make 2,147,450,880, both below 2^32. For signed 16-bit pixels
                // 2^15 times -32768 is -2^30, within std::int32_t. A wider pixel type would need a
                // shorter run.
                constexpr int run = sizeof(T) == 1 ? 1 << 23 : 1 << 15;
                std::int64_t sum = 0;
                // A 16-bit row of 40000 pixels is summed as [0, 32768) and [32768, 40000);
                // std::min cuts the last run at the row's end.
                for (int begin = 0; begin < roi.width; begin += run) {
                    const int end = std::min(roi.width, begin + run);
                    run_sum part = 0;
                    for (int x = begin; x < end; ++x) {
                        part += row[x];
                    }
                    sum += part;
                }
                row_sums[y] = static_cast<double>(sum);
            } else {
                // Float pixels are added from left to right in double, so an inexact sum depends
                // on this order.
                double sum = 0.0;
                for (int x = 0; x < roi.width; ++x) {
                    sum += static_cast<double>(row[x]);
                }
                row_sums[y] = sum;
            }
        }
        // The row sums are added in row order. The divisor below is formed in double, so width
        // times height cannot overflow an int.
        double total = 0.0;
        for (int y = 0; y < roi.height; ++y) {
            total += row_sums[y];
        }
        *result = total / (static_cast<double>(roi.width) * roi.height);
    });
}

/// Two pixels per row: the row minima and maxima.
template <class T>
std::size_t min_max_scratch_bytes(NppiSize roi)
{
    return 2 * static_cast<std::size_t>(roi.height) * sizeof(T);
}

// The size depends on T, so a caller must use the query of its own pixel type: 4 rows need 8 bytes
// for 8u, 16 for 16u and 32 for 32f.
template <class T>
NppStatus min_max_size(NppiSize roi, std::size_t* bytes)
{
    return report_size(roi, bytes, min_max_scratch_bytes<T>);
}

// Only a NaN differs from itself. For integer types the result is always false, so widen() serves
// them unchanged. Compiler options that assume there are no NaNs would break this test.
template <class T>
bool is_nan(T v)
{
    return v != v;
}

/// Folds v into [lo, hi]; NaN values are skipped, and a NaN range takes the first number.
template <class T>
void widen(T& lo, T& hi, T v)
{
    if (is_nan(v)) {
        return;
    }
    // Every comparison with a NaN is false, so without the is_nan test a range that starts as NaN
    // would never change. Pixels NaN, 4, -2 give [NaN, NaN], then [4, 4], then [-2, 4].
    if (is_nan(lo) || v < lo) {
        lo = v;
    }
    // Not an else branch: the first number after a NaN start has to set both ends.
    if (is_nan(hi) || v > hi) {
        hi = v;
    }
}

template <class T>
NppStatus min_max(const T* src, int step, NppiSize roi, T* min_out, T* max_out, Npp8u* scratch,
                  const NppStreamContext& ctx)
{
    // The two results are checked separately because they are independent pointers and need not be
    // neighbours.
    if (auto status = first_failure(check_image(src, step, roi, sizeof(T)),
                                    check_device(scratch, min_max_scratch_bytes<T>(roi)),
                                    check_device(min_out, sizeof(T)), check_device(max_out, sizeof(T)));
        status != NPP_SUCCESS) {
        return status;
    }
    return queue_on(ctx, [src, step, roi, min_out, max_out, scratch] {
        auto* row_extremes = reinterpret_cast<T*>(scratch);
        const auto image = rows_of(src, step);
        for (int y = 0; y < roi.height; ++y) {
            const T* row = image.row(y);
            // The first pixel seeds the range and is read without a test, which relies on
            // check_image having refused an empty ROI.
            T lo = row[0];
            T hi = row[0];
            for (int x = 1; x < roi.width; ++x) {
                widen(lo, hi, row[x]);
            }
            // Row y keeps its minimum at 2y and its maximum at 2y + 1; the fold below reads the
            // same layout.
            row_extremes[2 * y] = lo;
            row_extremes[2 * y + 1] = hi;
        }
        T lo = row_extremes[0];
        T hi = row_extremes[1];
        for (int y = 1; y < roi.height; ++y) {
            // Rows with extremes [3, 9] and [1, 5] fold to [1, 9]. A row of NaNs left NaN in both
            // slots, which widen() skips, so the result is NaN only if the whole region is.
            widen(lo, hi, row_extremes[2 * y]);
            widen(lo, hi, row_extremes[2 * y + 1]);
        }
        *min_out = lo;
        *max_out = hi;
    });
}

}  // namespace

// The size queries take a stream context but leave it unnamed: they compute on the host and queue
// nothing.
NppStatus nppiMeanGetBufferHostSize_8u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return mean_size(oSizeROI, hpBufferSize);
}
NppStatus nppiMeanGetBufferHostSize_16u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return mean_size(oSizeROI, hpBufferSize);
}
NppStatus nppiMeanGetBufferHostSize_16s_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return mean_size(oSizeROI, hpBufferSize);
}
NppStatus nppiMeanGetBufferHostSize_32f_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return mean_size(oSizeROI, hpBufferSize);
}

NppStatus nppiMean_8u_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                              NppStreamContext ctx)
{
    return mean(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMean, ctx);
}
NppStatus nppiMean_16u_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx)
{
    return mean(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMean, ctx);
}
NppStatus nppiMean_16s_C1R_Ctx(const Npp16s* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx)
{
    return mean(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMean, ctx);
}
NppStatus nppiMean_32f_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx)
{
    return mean(pSrc, nSrcStep, oSizeROI, pDeviceBuffer, pMean, ctx);
}

// The pixel type is spelled out because neither the ROI nor the size pointer lets the compiler
// deduce it.
NppStatus nppiMinMaxGetBufferHostSize_8u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return min_max_size<Npp8u>(oSizeROI, hpBufferSize);
}
NppStatus nppiMinMaxGetBufferHostSize_16u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return min_max_size<Npp16u>(oSizeROI, hpBufferSize);
}
NppStatus nppiMinMaxGetBufferHostSize_32f_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext)
{
    return min_max_size<Npp32f>(oSizeROI, hpBufferSize);
}

// Here the scratch buffer follows the results, whereas nppiMean takes it before the result. For 8u
// all three pointers have the same type, so a swap would compile.
NppStatus nppiMinMax_8u_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pMin, Npp8u* pMax,
                                Npp8u* pDeviceBuffer, NppStreamContext ctx)
{
    return min_max(pSrc, nSrcStep, oSizeROI, pMin, pMax, pDeviceBuffer, ctx);
}
NppStatus nppiMinMax_16u_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp16u* pMin, Npp16u* pMax,
                                 Npp8u* pDeviceBuffer, NppStreamContext ctx)
{
    return min_max(pSrc, nSrcStep, oSizeROI, pMin, pMax, pDeviceBuffer, ctx);
}
NppStatus nppiMinMax_32f_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp32f* pMin, Npp32f* pMax,
                                 Npp8u* pDeviceBuffer, NppStreamContext ctx)
{
    return min_max(pSrc, nSrcStep, oSizeROI, pMin, pMax, pDeviceBuffer, ctx);
}

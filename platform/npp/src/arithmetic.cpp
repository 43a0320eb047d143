// Pixel arithmetic and conversions between pixel types.
#include <npp.h>

#include <algorithm>
#include <cmath>

#include "image_work.hpp"

namespace {

using namespace halvex_npp::detail;

/// Queues dst(x, y) = op(src(x, y)) over the region, channel by channel for pixels of `channels` interleaved
/// values.
template <class S, class D, class Op>
NppStatus map_pixels(const S* src, int src_step, D* dst, int dst_step, NppiSize roi, const NppStreamContext& ctx, Op op,
                     int channels = 1)
{
    // Sizes cover a whole pixel, so the step check counts all channels: a C3 float image 640
    // pixels wide needs a source step of at least 640 x 12 = 7680 bytes.
    const auto in_pixel = sizeof(S) * static_cast<std::size_t>(channels);
    const auto out_pixel = sizeof(D) * static_cast<std::size_t>(channels);
    // Both images are checked, and when both fail the source's error is the one returned.
    if (auto status = first_failure(check_image(src, src_step, roi, in_pixel),
                                    check_image(dst, dst_step, roi, out_pixel));
        status != NPP_SUCCESS) {
        return status;
    }
    const int values = roi.width * channels;  // checked above: the row's bytes fit in an int step
    // The closure copies the pointers, steps, region and op, because the caller's arguments may be
    // gone when the stream reaches the work. The pixels are not copied, so the images must stay
    // allocated until then.
    return queue_on(ctx, [=] {
        const auto in = rows_of(src, src_step);
        const auto out = rows_of(dst, dst_step);
        for (int y = 0; y < roi.height; ++y) {
            const S* in_row = in.row(y);
            D* out_row = out.row(y);
            for (int x = 0; x < values; ++x) {
                // op also receives the destination's present value, which the in-place sum needs
                // and the other operations ignore. Reading it before the store lets source and
                // destination be the same image.
                out_row[x] = op(in_row[x], out_row[x]);
            }
        }
    });
}

/// value rounded to nearest with ties to even and clamped to [0, top]; NaN gives 0.
template <class I>
I round_saturated(double value, double top)
{
    // NaN and negative values must leave here, since converting them to an unsigned integer type
    // below would be undefined.
    if (value != value || value <= 0.0) {
        return I{0};
    }
    const double rounded = std::nearbyint(value);  // the default rounding mode: nearest, ties to even
    // The clamp follows the rounding and precedes the cast: 65535.5 rounds to 65536 and is brought
    // back to 65535, and +infinity becomes top.
    return static_cast<I>(std::min(rounded, top));
}

}  // namespace

NppStatus nppiAdd_32f_C1IR_Ctx(const Npp32f* pSrc, int nSrcStep, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               NppStreamContext ctx)
{
    return map_pixels(pSrc, nSrcStep, pSrcDst, nSrcDstStep, oSizeROI, ctx,
                      [](Npp32f in, Npp32f current) { return current + in; });
}

NppStatus nppiMulC_32f_C1IR_Ctx(Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                                NppStreamContext ctx)
{
    // The same image is source and destination, so it passes the same check twice.
    return map_pixels(static_cast<const Npp32f*>(pSrcDst), nSrcDstStep, pSrcDst, nSrcDstStep, oSizeROI, ctx,
                      [nConstant](Npp32f in, Npp32f) { return in * nConstant; });
}

NppStatus nppiConvert_8u32f_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                    NppStreamContext ctx)
{
    return map_pixels(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, ctx,
                      [](Npp8u in, Npp32f) { return static_cast<Npp32f>(in); });
}

NppStatus nppiConvert_16u32f_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                     NppStreamContext ctx)
{
    // A float holds every integer up to 2^24 exactly, so no 16-bit value is rounded.
    return map_pixels(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, ctx,
                      [](Npp16u in, Npp32f) { return static_cast<Npp32f>(in); });
}

NppStatus nppiConvert_32f16u_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                                     NppRoundMode eRoundMode, NppStreamContext ctx)
{
    // Tested ahead of the images, so an unsupported mode is reported even when a pointer is null.
    if (eRoundMode != NPP_RND_NEAR) {
        return NPP_BAD_ARGUMENT_ERROR;
    }
    return map_pixels(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, ctx,
                      [](Npp32f in, Npp16u) { return round_saturated<Npp16u>(in, 65535.0); });
}

namespace {
/// The scale to bytes of both channel counts.
NppStatus scale_32f8u(const Npp32f* src, int src_step, Npp8u* dst, int dst_step, NppiSize roi, Npp32f low_value,
                      Npp32f high_value, const NppStreamContext& ctx, int channels)
{
    // Written as a negation so that a NaN bound is refused too, along with equal or reversed
    // bounds.
    if (!(high_value > low_value)) {
        return NPP_BAD_ARGUMENT_ERROR;
    }
    const double low = low_value;
    // Widening before the subtraction keeps the range of two large floats of opposite sign from
    // overflowing. With bounds 10 and 20 the factor is 25.5, so pixel 15 gives 127.5 and is stored
    // as 128, while pixel 25 gives 382.5 and is stored as 255.
    const double factor = 255.0 / (static_cast<double>(high_value) - low);
    return map_pixels(
        src, src_step, dst, dst_step, roi, ctx,
        [low, factor](Npp32f in, Npp8u) {
            return round_saturated<Npp8u>((static_cast<double>(in) - low) * factor, 255.0);
        },
        channels);
}
}  // namespace

NppStatus nppiScale_32f8u_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  Npp32f nMin, Npp32f nMax, NppStreamContext ctx)
{
    return scale_32f8u(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, nMin, nMax, ctx, 1);
}

NppStatus nppiScale_32f8u_C3R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  Npp32f nMin, Npp32f nMax, NppStreamContext ctx)
{
    // The region's width still counts pixels; map_pixels multiplies it by the 3 channels.
    return scale_32f8u(pSrc, nSrcStep, pDst, nDstStep, oSizeROI, nMin, nMax, ctx, 3);
}

// Morphological opening and closing with a mask, the border replicated.
#include <npp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "image_work.hpp"

namespace {

using namespace halvex_npp::detail;

/// The intermediate image of the two passes, one pixel of the widest type per pixel of the region.
std::size_t morph_scratch_bytes(NppiSize roi)
{
    return static_cast<std::size_t>(roi.width) * roi.height * sizeof(Npp32f);
}

NppStatus morph_size(NppiSize roi, int* bytes)
{
    if (bytes == nullptr) {
        return NPP_NULL_POINTER_ERROR;
    }
    if (auto status = check_size(roi); status != NPP_SUCCESS) {
        return status;
    }
    const std::size_t needed = morph_scratch_bytes(roi);
    if (needed > 0x7fffffffu) {
        return NPP_SIZE_ERROR;
    }
    *bytes = static_cast<int>(needed);
    return NPP_SUCCESS;
}

/// What the passes compare: the pixel itself for integers; for float pixels a signed key in the IEEE 754 total order
/// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN), so that a window has one minimum and one maximum whatever
/// order it is visited in, and NaN pixels do not move with the direction of a pass.
template <class T>
using key_t = std::conditional_t<std::is_same_v<T, Npp32f>, std::int32_t, T>;

template <class T>
key_t<T> to_key(T v) noexcept
{
    if constexpr (std::is_same_v<T, Npp32f>) {
        std::int32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    } else {
        return v;
    }
}

template <class T>
T from_key(key_t<T> k) noexcept
{
    if constexpr (std::is_same_v<T, Npp32f>) {
        const std::int32_t bits = k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else {
        return k;
    }
}

enum class pass {
    erode,
    dilate
};

template <class K>
K pick(pass kind, K a, K b) noexcept
{
    return kind == pass::erode ? std::min(a, b) : std::max(a, b);
}

/// A source of key rows: rows of T pixels, step bytes apart, width x height, converted on reading.
template <class T>
struct key_source {
    image_rows<const T> rows;
    int width;
    int height;
    key_t<T> at(int x, int y) const noexcept { return to_key(rows.row(y)[x]); }
};

/// One pass of a rectangular mask of mw x mh cells, anchored at (ax, ay), as two separable passes: along each row,
/// then down each column, pixels outside the source taking the nearest border pixel. Exact, since a minimum over a
/// rectangle is the minimum of the row minima, and the clamping of x and y is independent. The row results live in
/// a ring of mh rows, so each source row is read once and the passes stay in cache; out(y) is where row y goes.
template <class T, class Out>
void rect_pass(pass kind, const key_source<T>& in, int offset_x, int offset_y, NppiSize roi, int mw, int mh, int ax,
               int ay, Out out)
{
    using K = key_t<T>;
    const int w = roi.width;
    const int padded_width = w + mw - 1;
    std::vector<K> padded(static_cast<std::size_t>(padded_width));
    // Not value-initialised: a ring row is written before it is read.
    std::unique_ptr<K[]> ring(new K[static_cast<std::size_t>(mh) * w]);
    std::vector<int> ring_row(mh, -1);  // the source row each ring slot holds
    // padded[k] holds source column lo + k, clamped: the columns inside the source are copied in one run.
    const int lo = offset_x - ax;
    const int inside_begin = std::clamp(-lo, 0, padded_width);
    const int inside_end = std::clamp(in.width - lo, inside_begin, padded_width);
    const auto row_result = [&](int r) -> const K* {
        K* slot = ring.get() + static_cast<std::size_t>(r % mh) * w;
        if (ring_row[r % mh] == r) {
            return slot;
        }
        const T* source = in.rows.row(r);
        std::fill(padded.begin(), padded.begin() + inside_begin, to_key(source[0]));
        for (int k = inside_begin; k < inside_end; ++k) {
            padded[k] = to_key(source[lo + k]);
        }
        std::fill(padded.begin() + inside_end, padded.end(), to_key(source[in.width - 1]));
        std::copy(padded.begin(), padded.begin() + w, slot);
        for (int i = 1; i < mw; ++i) {
            const K* shifted = padded.data() + i;
            for (int x = 0; x < w; ++x) {
                slot[x] = pick(kind, slot[x], shifted[x]);
            }
        }
        ring_row[r % mh] = r;
        return slot;
    };
    for (int y = 0; y < roi.height; ++y) {
        K* target = out(y);
        const auto source_row = [&](int j) { return row_result(std::clamp(offset_y + y + j - ay, 0, in.height - 1)); };
        const K* first = source_row(0);
        std::copy(first, first + w, target);
        for (int j = 1; j < mh; ++j) {
            const K* next = source_row(j);
            for (int x = 0; x < w; ++x) {
                target[x] = pick(kind, target[x], next[x]);
            }
        }
    }
}

/// One pass of any mask: at every pixel the minimum or maximum over the mask's active cells placed with the anchor
/// on it, coordinates clamped into the source.
template <class T, class Out>
void mask_pass(pass kind, const key_source<T>& in, int offset_x, int offset_y, NppiSize roi,
               const std::vector<NppiPoint>& cells, Out out)
{
    for (int y = 0; y < roi.height; ++y) {
        key_t<T>* row = out(y);
        for (int x = 0; x < roi.width; ++x) {
            const auto at = [&](const NppiPoint& c) {
                return in.at(std::clamp(offset_x + x + c.x, 0, in.width - 1),
                             std::clamp(offset_y + y + c.y, 0, in.height - 1));
            };
            key_t<T> value = at(cells.front());
            for (std::size_t i = 1; i < cells.size(); ++i) {
                value = pick(kind, value, at(cells[i]));
            }
            row[x] = value;
        }
    }
}

template <class T>
NppStatus morph(pass first, const T* src, int src_step, NppiSize src_size, NppiPoint src_offset, T* dst, int dst_step,
                NppiSize roi, const Npp8u* mask, NppiSize mask_size, NppiPoint anchor, Npp8u* scratch,
                NppiBorderType border, const NppStreamContext& ctx)
{
    if (check_size(mask_size) != NPP_SUCCESS) {
        return NPP_MASK_SIZE_ERROR;
    }
    if (auto status = first_failure(check_image(src, src_step, src_size, sizeof(T)),
                                    check_image(dst, dst_step, roi, sizeof(T)));
        status != NPP_SUCCESS) {
        return status;
    }
    if (src_offset.x < 0 || src_offset.y < 0 || src_offset.x + roi.width > src_size.width ||
        src_offset.y + roi.height > src_size.height) {
        return NPP_SIZE_ERROR;
    }
    if (anchor.x < 0 || anchor.y < 0 || anchor.x >= mask_size.width || anchor.y >= mask_size.height) {
        return NPP_ANCHOR_ERROR;
    }
    if (border != NPP_BORDER_REPLICATE) {
        return NPP_BAD_ARGUMENT_ERROR;
    }
    const std::size_t mask_bytes = static_cast<std::size_t>(mask_size.width) * mask_size.height;
    if (auto status = first_failure(check_device(mask, mask_bytes), check_device(scratch, morph_scratch_bytes(roi)));
        status != NPP_SUCCESS) {
        return status;
    }
    return queue_on(ctx, [=] {
        // The mask is device memory too: read when the work runs, like the image.
        std::vector<NppiPoint> cells;
        for (int j = 0; j < mask_size.height; ++j) {
            for (int i = 0; i < mask_size.width; ++i) {
                if (mask[j * mask_size.width + i] != 0) {
                    cells.push_back({i - anchor.x, j - anchor.y});
                }
            }
        }
        if (cells.empty()) {
            cells.push_back({0, 0});  // an empty mask leaves every pixel as it is
        }
        const bool rectangle = cells.size() == mask_bytes;
        const pass second = first == pass::erode ? pass::dilate : pass::erode;
        // The intermediate image lies in the scratch as keys, and is read with its own border replicated. The
        // result is written as keys into the destination's rows (a float and its key have one size), then turned
        // back into pixels in place.
        using K = key_t<T>;
        auto* middle = reinterpret_cast<K*>(scratch);
        const auto to_middle = [&](int y) { return middle + static_cast<std::size_t>(y) * roi.width; };
        const auto to_dst = [&](int y) { return reinterpret_cast<K*>(rows_of(dst, dst_step).row(y)); };
        const key_source<T> source{rows_of(src, src_step), src_size.width, src_size.height};
        const key_source<K> between{rows_of(static_cast<const K*>(middle), static_cast<int>(roi.width * sizeof(K))),
                                    roi.width, roi.height};
        if (rectangle) {
            rect_pass<T>(first, source, src_offset.x, src_offset.y, roi, mask_size.width, mask_size.height, anchor.x,
                         anchor.y, to_middle);
            rect_pass<K>(second, between, 0, 0, roi, mask_size.width, mask_size.height, anchor.x, anchor.y, to_dst);
        } else {
            mask_pass<T>(first, source, src_offset.x, src_offset.y, roi, cells, to_middle);
            mask_pass<K>(second, between, 0, 0, roi, cells, to_dst);
        }
        if constexpr (!std::is_same_v<K, T>) {
            for (int y = 0; y < roi.height; ++y) {
                T* row = rows_of(dst, dst_step).row(y);
                for (int x = 0; x < roi.width; ++x) {
                    K k;
                    std::memcpy(&k, row + x, sizeof k);
                    row[x] = from_key<T>(k);
                }
            }
        }
    });
}

}  // namespace

NppStatus nppiMorphGetBufferSize_8u_C1R(NppiSize oSizeROI, int* hpBufferSize)
{
    return morph_size(oSizeROI, hpBufferSize);
}
NppStatus nppiMorphGetBufferSize_16u_C1R(NppiSize oSizeROI, int* hpBufferSize)
{
    return morph_size(oSizeROI, hpBufferSize);
}
NppStatus nppiMorphGetBufferSize_32f_C1R(NppiSize oSizeROI, int* hpBufferSize)
{
    return morph_size(oSizeROI, hpBufferSize);
}

NppStatus nppiMorphOpenBorder_8u_C1R_Ctx(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                         Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                         NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                         NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::erode, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor,
                 pBuffer, eBorderType, ctx);
}
NppStatus nppiMorphCloseBorder_8u_C1R_Ctx(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::dilate, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize,
                 oAnchor, pBuffer, eBorderType, ctx);
}
NppStatus nppiMorphOpenBorder_16u_C1R_Ctx(const Npp16u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp16u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::erode, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor,
                 pBuffer, eBorderType, ctx);
}
NppStatus nppiMorphCloseBorder_16u_C1R_Ctx(const Npp16u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                           Npp16u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                           NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                           NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::dilate, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize,
                 oAnchor, pBuffer, eBorderType, ctx);
}
NppStatus nppiMorphOpenBorder_32f_C1R_Ctx(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::erode, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize, oAnchor,
                 pBuffer, eBorderType, ctx);
}
NppStatus nppiMorphCloseBorder_32f_C1R_Ctx(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                           Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                           NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                           NppiBorderType eBorderType, NppStreamContext ctx)
{
    return morph(pass::dilate, pSrc, nSrcStep, oSrcSize, oSrcOffset, pDst, nDstStep, oSizeROI, pMask, oMaskSize,
                 oAnchor, pBuffer, eBorderType, ctx);
}

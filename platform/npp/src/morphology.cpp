// Morphological opening and closing with a mask, the border replicated.
#include <npp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
/// rectangle is the minimum of the row minima, and the clamping of x and y is independent.
template <class T, class Store>
void rect_pass(pass kind, const key_source<T>& in, int offset_x, int offset_y, NppiSize roi, int mw, int mh, int ax,
               int ay, Store store)
{
    using K = key_t<T>;
    const int first_row = std::clamp(offset_y - ay, 0, in.height - 1);
    const int last_row = std::clamp(offset_y + roi.height - 1 + mh - 1 - ay, 0, in.height - 1);
    const int w = roi.width;
    std::vector<K> padded(static_cast<std::size_t>(w) + mw - 1);
    std::vector<K> row_results(static_cast<std::size_t>(last_row - first_row + 1) * w);
    for (int r = first_row; r <= last_row; ++r) {
        for (int k = 0; k < w + mw - 1; ++k) {
            padded[k] = in.at(std::clamp(offset_x - ax + k, 0, in.width - 1), r);
        }
        K* out = &row_results[static_cast<std::size_t>(r - first_row) * w];
        std::copy(padded.begin(), padded.begin() + w, out);
        for (int i = 1; i < mw; ++i) {
            const K* shifted = padded.data() + i;
            for (int x = 0; x < w; ++x) {
                out[x] = pick(kind, out[x], shifted[x]);
            }
        }
    }
    std::vector<K> column(w);
    for (int y = 0; y < roi.height; ++y) {
        const auto source_row = [&](int j) {
            const int r = std::clamp(offset_y + y + j - ay, 0, in.height - 1);
            return &row_results[static_cast<std::size_t>(r - first_row) * w];
        };
        const K* first = source_row(0);
        std::copy(first, first + w, column.begin());
        for (int j = 1; j < mh; ++j) {
            const K* next = source_row(j);
            for (int x = 0; x < w; ++x) {
                column[x] = pick(kind, column[x], next[x]);
            }
        }
        store(y, column.data());
    }
}

/// One pass of any mask: at every pixel the minimum or maximum over the mask's active cells placed with the anchor
/// on it, coordinates clamped into the source.
template <class T, class Store>
void mask_pass(pass kind, const key_source<T>& in, int offset_x, int offset_y, NppiSize roi,
               const std::vector<NppiPoint>& cells, Store store)
{
    std::vector<key_t<T>> row(roi.width);
    for (int y = 0; y < roi.height; ++y) {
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
        store(y, row.data());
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
        // The intermediate image lies in the scratch as keys, and is read with its own border replicated.
        using K = key_t<T>;
        auto* middle = reinterpret_cast<K*>(scratch);
        const auto to_middle = [&](int y, const K* row) {
            std::copy(row, row + roi.width, middle + static_cast<std::size_t>(y) * roi.width);
        };
        const auto to_dst = [&](int y, const K* row) {
            T* out = rows_of(dst, dst_step).row(y);
            for (int x = 0; x < roi.width; ++x) {
                out[x] = from_key<T>(row[x]);
            }
        };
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

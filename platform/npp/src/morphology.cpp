// Morphological opening and closing with a mask, the border replicated.
#include <npp.h>

#include <algorithm>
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

enum class pass {
    erode,
    dilate
};

/// One pass over a width x height image: at every pixel the minimum or maximum over the mask's active cells placed
/// with the anchor on it, coordinates clamped into the image.
template <class T>
void morph_pass(pass kind, image_rows<const T> in, int in_width, int in_height, int offset_x, int offset_y,
                image_rows<T> out, NppiSize roi, const std::vector<NppiPoint>& cells)
{
    for (int y = 0; y < roi.height; ++y) {
        T* out_row = out.row(y);
        for (int x = 0; x < roi.width; ++x) {
            bool first = true;
            T value{};
            for (const auto& c : cells) {
                const int sx = std::clamp(offset_x + x + c.x, 0, in_width - 1);
                const int sy = std::clamp(offset_y + y + c.y, 0, in_height - 1);
                const T v = in.row(sy)[sx];
                if (first) {
                    value = v;
                    first = false;
                } else if (kind == pass::erode ? v < value : v > value) {
                    value = v;
                }
            }
            out_row[x] = value;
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
        const pass second = first == pass::erode ? pass::dilate : pass::erode;
        auto middle = rows_of(reinterpret_cast<T*>(scratch), static_cast<int>(roi.width * sizeof(T)));
        morph_pass<T>(first, rows_of(src, src_step), src_size.width, src_size.height, src_offset.x, src_offset.y,
                      middle, roi, cells);
        morph_pass<T>(second, rows_of(static_cast<const T*>(middle.base), middle.step), roi.width, roi.height, 0, 0,
                      rows_of(dst, dst_step), roi, cells);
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

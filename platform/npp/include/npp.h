#pragma once
// CPU stand-in for the NPP image functions the library uses, under their usual names. Every function with a stream
// context checks its arguments at once and queues its work on the context's stream, so it runs in stream order like
// a kernel (deferred streams included); the buffer-size queries queue nothing. A build against a real toolkit puts
// that toolkit's NPP in place of this header. All functions are thread-safe.
//
// Images are one channel (C1) or three interleaved channels (C3), rows nStep bytes apart; a region (ROI) of width x
// height pixels starts at the pointer. Rounding and saturation:
//   mean        sum of the region in double precision row by row, then divided by width x height
//   min/max     NaN pixels are skipped; a region of NaNs only gives NaN for both
//   convert     8u/16u to 32f exact; 32f to 16u rounded by the round mode (NPP_RND_NEAR: nearest, ties to even),
//               clamped to [0, 65535], NaN gives 0
//   scale       32f to 8u, each channel of C3 images alike: (v - nMin) x (255 / (nMax - nMin)) in double precision,
//   rounded to nearest with ties to
//               even, clamped to [0, 255]; NaN gives 0; nMax must exceed nMin
//   add, mulC   single-precision sum and product, each rounded once
// Morphology: erosion takes, at every pixel, the minimum over the mask's non-zero cells placed with the anchor on
// that pixel, dilation the maximum (float pixels ordered by the IEEE 754 total order, -NaN < -infinity < ... < -0 <
// +0 < ... < +infinity < +NaN, so a NaN is the largest value unless its sign bit is set); opening is erosion then
// dilation, closing dilation then erosion, both passes with the same placement. Pixels outside the source image take
// the value of the nearest border pixel (NPP_BORDER_REPLICATE, the only border offered); the intermediate image of the
// two passes lies in the scratch buffer and its own border is replicated likewise.
#include <cstddef>
#include <cstdint>

#include <cuda_runtime.h>

using Npp8u = std::uint8_t;
using Npp16u = std::uint16_t;
using Npp16s = std::int16_t;
using Npp32s = std::int32_t;
using Npp32f = float;
using Npp64f = double;

/// Result of an NPP call: 0 success, negative an error found before anything was queued.
enum NppStatus : int {
    NPP_CUDA_KERNEL_EXECUTION_ERROR = -1000,  ///< an image or buffer the device cannot reach, or queueing failed
    NPP_SIZE_ERROR = -6,
    NPP_NULL_POINTER_ERROR = -8,
    NPP_STEP_ERROR = -14,
    NPP_MASK_SIZE_ERROR = -33,
    NPP_ANCHOR_ERROR = -34,
    NPP_BAD_ARGUMENT_ERROR = -5,
    NPP_NO_ERROR = 0,
    NPP_SUCCESS = NPP_NO_ERROR,
};

struct NppiSize {
    int width;
    int height;
};

struct NppiPoint {
    int x;
    int y;
};

enum NppiBorderType : int {
    NPP_BORDER_REPLICATE = 2,
};

enum NppRoundMode : int {
    NPP_RND_NEAR = 0,  ///< nearest, ties to even
};

/// The stream and device description the image functions run with.
struct NppStreamContext {
    cudaStream_t hStream;
    int nCudaDeviceId;
    int nMultiProcessorCount;
    int nMaxThreadsPerMultiProcessor;
    int nMaxThreadsPerBlock;
    std::size_t nSharedMemPerBlock;
    int nCudaDevAttrComputeCapabilityMajor;
    int nCudaDevAttrComputeCapabilityMinor;
    unsigned int nStreamFlags;
    int nReserved0;
};

// Mean of a region: scratch size, then the mean written as one double to device memory.
NppStatus nppiMeanGetBufferHostSize_8u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMeanGetBufferHostSize_16u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMeanGetBufferHostSize_16s_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMeanGetBufferHostSize_32f_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMean_8u_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                              NppStreamContext ctx);
NppStatus nppiMean_16u_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx);
NppStatus nppiMean_16s_C1R_Ctx(const Npp16s* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx);
NppStatus nppiMean_32f_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pDeviceBuffer, Npp64f* pMean,
                               NppStreamContext ctx);

// Smallest and largest pixel of a region, each written as one pixel value to device memory.
NppStatus nppiMinMaxGetBufferHostSize_8u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMinMaxGetBufferHostSize_16u_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMinMaxGetBufferHostSize_32f_C1R_Ctx(NppiSize oSizeROI, std::size_t* hpBufferSize, NppStreamContext ctx);
NppStatus nppiMinMax_8u_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp8u* pMin, Npp8u* pMax,
                                Npp8u* pDeviceBuffer, NppStreamContext ctx);
NppStatus nppiMinMax_16u_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, NppiSize oSizeROI, Npp16u* pMin, Npp16u* pMax,
                                 Npp8u* pDeviceBuffer, NppStreamContext ctx);
NppStatus nppiMinMax_32f_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, NppiSize oSizeROI, Npp32f* pMin, Npp32f* pMax,
                                 Npp8u* pDeviceBuffer, NppStreamContext ctx);

// Morphological opening and closing with a mask.
NppStatus nppiMorphGetBufferSize_8u_C1R(NppiSize oSizeROI, int* hpBufferSize);
NppStatus nppiMorphGetBufferSize_16u_C1R(NppiSize oSizeROI, int* hpBufferSize);
NppStatus nppiMorphGetBufferSize_32f_C1R(NppiSize oSizeROI, int* hpBufferSize);
NppStatus nppiMorphOpenBorder_8u_C1R_Ctx(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                         Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                         NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                         NppiBorderType eBorderType, NppStreamContext ctx);
NppStatus nppiMorphCloseBorder_8u_C1R_Ctx(const Npp8u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp8u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx);
NppStatus nppiMorphOpenBorder_16u_C1R_Ctx(const Npp16u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp16u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx);
NppStatus nppiMorphCloseBorder_16u_C1R_Ctx(const Npp16u* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                           Npp16u* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                           NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                           NppiBorderType eBorderType, NppStreamContext ctx);
NppStatus nppiMorphOpenBorder_32f_C1R_Ctx(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                          Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                          NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                          NppiBorderType eBorderType, NppStreamContext ctx);
NppStatus nppiMorphCloseBorder_32f_C1R_Ctx(const Npp32f* pSrc, Npp32s nSrcStep, NppiSize oSrcSize, NppiPoint oSrcOffset,
                                           Npp32f* pDst, Npp32s nDstStep, NppiSize oSizeROI, const Npp8u* pMask,
                                           NppiSize oMaskSize, NppiPoint oAnchor, Npp8u* pBuffer,
                                           NppiBorderType eBorderType, NppStreamContext ctx);

// Pixel arithmetic and conversions; the C1IR forms work in place on pSrcDst.
NppStatus nppiAdd_32f_C1IR_Ctx(const Npp32f* pSrc, int nSrcStep, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                               NppStreamContext ctx);
NppStatus nppiMulC_32f_C1IR_Ctx(Npp32f nConstant, Npp32f* pSrcDst, int nSrcDstStep, NppiSize oSizeROI,
                                NppStreamContext ctx);
NppStatus nppiConvert_8u32f_C1R_Ctx(const Npp8u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                    NppStreamContext ctx);
NppStatus nppiConvert_16u32f_C1R_Ctx(const Npp16u* pSrc, int nSrcStep, Npp32f* pDst, int nDstStep, NppiSize oSizeROI,
                                     NppStreamContext ctx);
NppStatus nppiConvert_32f16u_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp16u* pDst, int nDstStep, NppiSize oSizeROI,
                                     NppRoundMode eRoundMode, NppStreamContext ctx);
NppStatus nppiScale_32f8u_C1R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  Npp32f nMin, Npp32f nMax, NppStreamContext ctx);
NppStatus nppiScale_32f8u_C3R_Ctx(const Npp32f* pSrc, int nSrcStep, Npp8u* pDst, int nDstStep, NppiSize oSizeROI,
                                  Npp32f nMin, Npp32f nMax, NppStreamContext ctx);

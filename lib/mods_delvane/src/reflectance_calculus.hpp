#pragma once
// The reflectance of a cube on the host. The GPU route's kernel computes the same per-voxel arithmetic
// (kernels/reference_arithmetic.hpp), so both agree bit for bit.
#include <opencv2/core/mat.hpp>

namespace halvex::mods::delvane {
/// Turns `cube` (16-bit, size {columns, rows, channels}, row-column-channel) in place into reflectance in units of
/// 1/10000 against the dark, white and white's-dark cubes of element types D, W, WD (8 or 16 bits) of the same
/// size, and writes each pixel's flags into `info` (16-bit, rows x columns): its own bits, the references' info
/// words with their saturation bits moved (dark 0x0008, white 0x0004, white's dark 0x0010), 0x0008 and 0x0010 for
/// differences below minus the tolerance, 0x0020 for values clamped at 65535. With correct_ref_integration_time
/// the darks are scaled by `dark_ratio` and `white_dark_ratio` and the denominator by `white_ratio`. A null
/// white's dark counts as a denominator of 1, its flags taken by the dark (0x0018). The caller has checked sizes.
template <typename D, typename W, typename WD>
void reflectance_calculus_generic(const unsigned long size[3], cv::Mat& info, cv::Mat& dark_info, cv::Mat white_info,
                                  cv::Mat& white_dark_info, unsigned short* cube, const D* dark, const W* white,
                                  const WD* white_dark, double dark_ratio, double white_ratio, double white_dark_ratio);
}  // namespace halvex::mods::delvane

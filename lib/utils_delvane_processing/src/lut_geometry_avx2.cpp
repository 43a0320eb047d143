// Only the functions marked for AVX2 use its instructions; the dispatch in lut_geometry.cpp picks them at run time.
// Each step is the scalar expression's own operation in its own order (additions, products and quotients rounded one
// by one, no fused multiply-add), so every lane gives the bits of distorted_position(normalised_position(...)).
#include "lut_geometry_avx2.hpp"

#include <immintrin.h>

#define HALVEX_AVX2 __attribute__((target("avx2")))

namespace halvex::delvane_processing::detail {
namespace lut_geometry_avx2_detail {
namespace {
struct Lanes {
    __m256d x;
    __m256d y;
};

// From undistorted normalised coordinates to the channel's sensor position, as distorted_position.
HALVEX_AVX2 inline void distort(const ChannelLanes& l, std::size_t c, __m256d xn, __m256d yn, float* out_x,
                                float* out_y)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d k1 = _mm256_loadu_pd(&l.k1[c]);
    const __m256d k2 = _mm256_loadu_pd(&l.k2[c]);
    const __m256d k3 = _mm256_loadu_pd(&l.k3[c]);
    const __m256d p1 = _mm256_loadu_pd(&l.p1[c]);
    const __m256d p2 = _mm256_loadu_pd(&l.p2[c]);
    // r2 = xn xn + yn yn; radial = 1 + k1 r2 + k2 r2 r2 + k3 r2 r2 r2, summed from the left.
    const __m256d r2 = _mm256_add_pd(_mm256_mul_pd(xn, xn), _mm256_mul_pd(yn, yn));
    const __m256d k2r4 = _mm256_mul_pd(_mm256_mul_pd(k2, r2), r2);
    const __m256d k3r6 = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(k3, r2), r2), r2);
    const __m256d radial = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(one, _mm256_mul_pd(k1, r2)), k2r4), k3r6);
    // (2 p1) xn yn and (2 p2) xn yn, products from the left.
    const __m256d tangential_x = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(&l.two_p1[c]), xn), yn);
    const __m256d tangential_y = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(&l.two_p2[c]), xn), yn);
    // xd = (xn radial + 2 p1 xn yn + p2 (r2 + 2 xn xn)) fx + cx
    const __m256d sum_x = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(xn, radial), tangential_x),
        _mm256_mul_pd(p2, _mm256_add_pd(r2, _mm256_mul_pd(_mm256_mul_pd(two, xn), xn))));
    // yd = (yn radial + p1 (r2 + 2 yn yn) + 2 p2 xn yn) fy + cy
    const __m256d sum_y = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(yn, radial),
                      _mm256_mul_pd(p1, _mm256_add_pd(r2, _mm256_mul_pd(_mm256_mul_pd(two, yn), yn)))),
        tangential_y);
    const __m128 xd = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(sum_x, _mm256_loadu_pd(&l.fx[c])), _mm256_loadu_pd(&l.cx[c])));
    const __m128 yd = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(sum_y, _mm256_loadu_pd(&l.fy[c])), _mm256_loadu_pd(&l.cy[c])));
    _mm_storeu_ps(out_x + c, _mm_add_ps(xd, _mm_loadu_ps(&l.roi_x[c])));
    _mm_storeu_ps(out_y + c, _mm_add_ps(yd, _mm_loadu_ps(&l.roi_y[c])));
}

// The inverse homography and the camera matrix, as normalised_position.
HALVEX_AVX2 inline Lanes normalise(const ChannelLanes& l, std::size_t c, const float* u, const float* v)
{
    const __m256d ud = _mm256_cvtps_pd(_mm_loadu_ps(u + c));
    const __m256d vd = _mm256_cvtps_pd(_mm_loadu_ps(v + c));
    const __m256d determinant = _mm256_loadu_pd(&l.determinant[c]);
    // X = (inverse_x + m11 u - m01 v) / d and Y = (inverse_y - m10 u + m00 v) / d, each held in single precision.
    const __m256d sum_x = _mm256_sub_pd(
        _mm256_add_pd(_mm256_loadu_pd(&l.inverse_x[c]), _mm256_mul_pd(_mm256_loadu_pd(&l.m11[c]), ud)),
        _mm256_mul_pd(_mm256_loadu_pd(&l.m01[c]), vd));
    const __m256d sum_y = _mm256_add_pd(
        _mm256_sub_pd(_mm256_loadu_pd(&l.inverse_y[c]), _mm256_mul_pd(_mm256_loadu_pd(&l.m10[c]), ud)),
        _mm256_mul_pd(_mm256_loadu_pd(&l.m00[c]), vd));
    const __m256d X = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(sum_x, determinant)));
    const __m256d Y = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(sum_y, determinant)));
    return {_mm256_div_pd(_mm256_sub_pd(X, _mm256_loadu_pd(&l.cx[c])), _mm256_loadu_pd(&l.fx[c])),
            _mm256_div_pd(_mm256_sub_pd(Y, _mm256_loadu_pd(&l.cy[c])), _mm256_loadu_pd(&l.fy[c]))};
}
}  // namespace
}  // namespace lut_geometry_avx2_detail

HALVEX_AVX2 void pixel_positions_avx2(const ChannelLanes& lanes, const float* u, const float* v, float* first_x,
                                      float* first_y, float* second_x, float* second_y)
{
    namespace d = lut_geometry_avx2_detail;
    for (std::size_t c = 0; c < lanes.padded; c += ChannelLanes::lane) {
        const d::Lanes n = d::normalise(lanes, c, u, v);
        d::distort(lanes, c, n.x, n.y, first_x, first_y);
        // The second sample's normalised coordinates are held in single precision first.
        d::distort(lanes, c, _mm256_cvtps_pd(_mm256_cvtpd_ps(n.x)), _mm256_cvtps_pd(_mm256_cvtpd_ps(n.y)), second_x,
                   second_y);
    }
}
}  // namespace halvex::delvane_processing::detail

#pragma once
// The reflectance of one pixel's channels eight at a time, for processors with AVX2: the arithmetic of
// kernels/reference_arithmetic.hpp lane by lane (the same conversions, products and quotient, each rounded on its
// own), so the bits do not change.
#include <cstdint>

namespace halvex::mods::delvane::detail {
/// What every voxel of one reflectance call shares.
struct ReflectanceTerms {
    float dark_ratio = 1.0F;
    float white_ratio = 1.0F;
    float white_dark_ratio = 1.0F;
    bool correct = false;
    int tolerance = 0;
};

/// Whether this processor runs AVX2 code (asked once).
bool reflectance_avx2_available();

/// Turns the `count` (eight at least) values of `cube` into reflectance against the references' values at the same
/// places, as reference_arithmetic's `reflectance` does; a null `white_dark` counts as a denominator of 1. Returns
/// the flags the voxels raise (dark_flag, white_dark_flag, overflow_flag). Only on a processor with AVX2.
template <typename D, typename W, typename WD>
std::uint16_t reflectance_run_avx2(unsigned short* cube, const D* dark, const W* white, const WD* white_dark,
                                   unsigned long count, const ReflectanceTerms& terms);
}  // namespace halvex::mods::delvane::detail

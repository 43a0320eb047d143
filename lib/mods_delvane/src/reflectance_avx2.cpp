// Only the functions marked for AVX2 use its instructions; the routine that calls them chooses at run time.
#include "reflectance_avx2.hpp"

#include <immintrin.h>

#include <type_traits>

#include "kernels/reference_arithmetic.hpp"

// The attribute enables AVX2 for single functions, so the rest of this source can be built for,
// and run on, processors without it. Every helper that uses 256-bit intrinsics needs the mark.
#define HALVEX_AVX2 __attribute__((target("avx2")))

namespace halvex::mods::delvane::detail {
namespace reflectance_avx2_detail {
namespace k = ::halvex::cuda::delvane::kernels;

/// Eight elements as 32-bit counts on the 12-bit scale (8-bit values times 16).
template <typename T>
HALVEX_AVX2 inline __m256i counts8(const T* values)
{
    // Loads exactly 8 bytes, so nothing past the eighth element is read. The shift by 4 multiplies
    // by 16: 200 becomes 3200.
    if constexpr (std::is_same_v<T, unsigned char>) {
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values)));
        return _mm256_slli_epi32(wide, 4);
    } else {
        static_assert(std::is_same_v<T, unsigned short>, "8-bit and 16-bit references");
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    }
}

/// reference_counts: the counts as they are, or times `factor` in single precision, saturated at +-10^9 (NaN
/// included at the top) and truncated.
HALVEX_AVX2 inline __m256i reference8(__m256i counts, __m256 factor, bool correct)
{
    // Uncorrected counts skip the trip through float and stay exact integers.
    if (!correct)
        return counts;
    // Counts reach 65535 at most, which a float holds exactly; only the product is rounded.
    const __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(counts), factor);
    __m256i result = _mm256_cvttps_epi32(product);
    // The conversion above yields the lowest 32-bit integer for NaN and out-of-range lanes, so
    // these must be replaced. "Not less than" is also true for NaN, which therefore goes to the
    // top, and the ordered comparison for the bottom leaves it there. A limit of 10^9 also keeps
    // the later subtractions within 32 bits.
    const __m256 not_below_top = _mm256_cmp_ps(product, _mm256_set1_ps(1.0e9F), _CMP_NLT_UQ);
    const __m256 below_bottom = _mm256_cmp_ps(product, _mm256_set1_ps(-1.0e9F), _CMP_LT_OQ);
    result = _mm256_blendv_epi8(result, _mm256_set1_epi32(1000000000), _mm256_castps_si256(not_below_top));
    return _mm256_blendv_epi8(result, _mm256_set1_epi32(-1000000000), _mm256_castps_si256(below_bottom));
}

// Result of one group of eight voxels. `flags` holds eight 32-bit lanes, each with the flag bits
// of its own voxel.
struct Lanes {
    __m128i values;  ///< eight 16-bit results
    __m256i flags;
};

// Computes 10000 * (signal - dark) / (white - white's dark) for eight voxels. Without correction,
// a signal of 2100, a dark of 100, a white of 4100 and a white's dark of 100 give 20000000 / 4000
// = 5000. Flags come from the integer differences before clamping, so a result of 0 can still
// carry one.
template <typename D, typename W, typename WD>
HALVEX_AVX2 inline Lanes reflectance8(const unsigned short* cube, const D* dark, const W* white, const WD* white_dark,
                                      const ReflectanceTerms& terms)
{
    const __m256i signal = counts8(cube);
    const __m256i dk = reference8(counts8(dark), _mm256_set1_ps(terms.dark_ratio), terms.correct);
    __m256i w = _mm256_set1_epi32(1);  // without a white's dark the denominator is 1
    __m256i wd = _mm256_setzero_si256();
    if (white_dark != nullptr) {
        w = counts8(white);
        wd = reference8(counts8(white_dark), _mm256_set1_ps(terms.white_dark_ratio), terms.correct);
    }
    const __m256i numerator = _mm256_sub_epi32(signal, dk);
    const __m256i denominator = _mm256_sub_epi32(w, wd);
    // numerator < 0 && numerator < -tolerance, and denominator < 1 && denominator < -tolerance.
    const int minus_tolerance = -terms.tolerance;
    // Both conditions fold into one comparison with the smaller limit. With a tolerance of 5, a
    // difference of -5 raises no flag and -6 does.
    const __m256i dark_low = _mm256_cmpgt_epi32(_mm256_set1_epi32(minus_tolerance < 0 ? minus_tolerance : 0),
                                                numerator);
    // The same folding with a limit of 1: at a tolerance of 5 a denominator of 0 stays unflagged,
    // although its reflectance becomes 0 below.
    const __m256i white_low = _mm256_cmpgt_epi32(_mm256_set1_epi32(minus_tolerance < 1 ? minus_tolerance : 1),
                                                 denominator);
    // Negative differences are clamped to 0 after the flag test, so they give a reflectance of 0.
    const __m256 n = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_max_epi32(numerator, _mm256_setzero_si256())),
                                   _mm256_set1_ps(10000.0F));
    // Denominators of 0 or less become -1, which avoids a division by zero. With a positive
    // `white_ratio` the quotient is then zero or negative and ends as 0.
    const __m256i positive = _mm256_cmpgt_epi32(denominator, _mm256_setzero_si256());
    __m256 d = _mm256_cvtepi32_ps(_mm256_blendv_epi8(_mm256_set1_epi32(-1), denominator, positive));
    if (terms.correct)
        d = _mm256_mul_ps(d, _mm256_set1_ps(terms.white_ratio));
    const __m256 r = _mm256_div_ps(n, d);
    // Exactly 65535 is not an overflow. The ordered comparison is false for NaN, so NaN raises no
    // overflow flag.
    const __m256 over = _mm256_cmp_ps(r, _mm256_set1_ps(65535.0F), _CMP_GT_OQ);
    // max returns its second operand for NaN: NaN and negatives give 0, as truncate_to_u32 does.
    __m256i whole = _mm256_cvttps_epi32(_mm256_max_ps(r, _mm256_setzero_ps()));
    // Values over the limit are set from the mask because a very large quotient does not survive
    // the integer conversion.
    whole = _mm256_blendv_epi8(whole, _mm256_set1_epi32(65535), _mm256_castps_si256(over));
    // The pack works on each 128-bit half separately and leaves the results in 64-bit quarters 0
    // and 2. The permutation brings quarter 2 next to quarter 0, so the low half holds all eight
    // values in order.
    const __m256i packed = _mm256_packus_epi32(whole, _mm256_setzero_si256());
    const __m128i values = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0b11011000));
    // A comparison mask has all bits set or none, so the AND leaves just the flag bit in the lanes
    // concerned.
    __m256i flags = _mm256_and_si256(dark_low, _mm256_set1_epi32(k::dark_flag));
    flags = _mm256_or_si256(flags, _mm256_and_si256(white_low, _mm256_set1_epi32(k::white_dark_flag)));
    flags = _mm256_or_si256(flags, _mm256_and_si256(_mm256_castps_si256(over), _mm256_set1_epi32(k::overflow_flag)));
    return {values, flags};
}

// Folds the vector in halves: 256 to 128 bits, then the two 64-bit halves, then neighbouring
// 32-bit lanes. The lowest lane ends up with the OR of all eight.
HALVEX_AVX2 inline std::uint16_t or_lanes(__m256i flags)
{
    __m128i x = _mm_or_si128(_mm256_castsi256_si128(flags), _mm256_extracti128_si256(flags, 1));
    x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0b01001110));
    x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0b10110001));
    return static_cast<std::uint16_t>(_mm_cvtsi128_si32(x));
}
// For 20 values `last` is 12: the tail covers 12 to 19 and the loop handles 0 to 7 and 8 to 15.
// With exactly 8 values the tail does everything. Fewer than 8 would wrap the unsigned `last`, so
// the caller must rule that out.
template <typename D, typename W, typename WD>
HALVEX_AVX2 std::uint16_t run(unsigned short* cube, const D* dark, const W* white, const WD* white_dark,
                              unsigned long count, const ReflectanceTerms& terms)
{
    // The last eight values are computed from what the cube holds before any of them is overwritten, so the group
    // may overlap the one before it.
    const unsigned long last = count - 8;
    const Lanes tail = reflectance8(cube + last, dark + last, white + last,
                                    white_dark != nullptr ? white_dark + last : nullptr, terms);
    __m256i flags = tail.flags;
    for (unsigned long i = 0; i < last; i += 8) {
        const Lanes lanes = reflectance8(cube + i, dark + i, white + i,
                                         white_dark != nullptr ? white_dark + i : nullptr, terms);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cube + i), lanes.values);
        flags = _mm256_or_si256(flags, lanes.flags);
    }
    // Stored after the loop, since an earlier store would make the last loop group read results as
    // counts. The overlapping values are the same in both groups.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cube + last), tail.values);
    return or_lanes(flags);
}

}  // namespace reflectance_avx2_detail

// Carries no AVX2 mark because it has to run before support is known.
bool reflectance_avx2_available()
{
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

// An unmarked entry point with only pointers and scalars in its signature, so unmarked callers
// never handle 256-bit types.
template <typename D, typename W, typename WD>
std::uint16_t reflectance_run_avx2(unsigned short* cube, const D* dark, const W* white, const WD* white_dark,
                                   unsigned long count, const ReflectanceTerms& terms)
{
    return reflectance_avx2_detail::run(cube, dark, white, white_dark, count, terms);
}

// The template is defined in this source, so other sources can link only the combinations
// instantiated here. A new element type needs an entry here and in the list of
// reflectance_calculus.cpp.
#define HALVEX_REFLECTANCE_RUN(D, W, WD)                                                                               \
    template std::uint16_t reflectance_run_avx2<D, W, WD>(unsigned short*, const D*, const W*, const WD*,              \
                                                          unsigned long, const ReflectanceTerms&);
HALVEX_REFLECTANCE_RUN(unsigned short, unsigned short, unsigned short)
HALVEX_REFLECTANCE_RUN(unsigned short, unsigned char, unsigned char)
HALVEX_REFLECTANCE_RUN(unsigned short, unsigned char, unsigned short)
HALVEX_REFLECTANCE_RUN(unsigned short, unsigned short, unsigned char)
HALVEX_REFLECTANCE_RUN(unsigned char, unsigned short, unsigned short)
HALVEX_REFLECTANCE_RUN(unsigned char, unsigned char, unsigned char)
HALVEX_REFLECTANCE_RUN(unsigned char, unsigned char, unsigned short)
HALVEX_REFLECTANCE_RUN(unsigned char, unsigned short, unsigned char)
#undef HALVEX_REFLECTANCE_RUN
}  // namespace halvex::mods::delvane::detail

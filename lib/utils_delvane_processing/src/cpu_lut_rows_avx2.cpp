// Only the functions marked for AVX2 use its instructions; the rest of the library runs on any x86-64 processor,
// and the row body is chosen at run time.
#include "cpu_lut_rows_avx2.hpp"

#include <immintrin.h>

#include <type_traits>

#define HALVEX_AVX2 __attribute__((target("avx2")))

namespace halvex::delvane_processing::detail {
namespace {
struct Sample8 {
    __m256 value;
    __m256i flags;
};

// Lanes where `mask` is set take `yes`, the others `no`.
HALVEX_AVX2 inline __m256i select(__m256i mask, __m256i yes, __m256i no)
{
    return _mm256_blendv_epi8(no, yes, mask);
}

// The four neighbours of 16-bit elements, two to a 32-bit read: the read starts one element earlier where the
// right neighbour is the edge pixel itself, so it never reaches past the frame. `shift` is right - 1 (0 or -1).
HALVEX_AVX2 inline void pairs16(const std::uint16_t* base, __m256i tl, __m256i bl, __m256i is_right, __m256i shift,
                                __m256i& ptl, __m256i& ptr, __m256i& pbl, __m256i& pbr)
{
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const auto* words = reinterpret_cast<const int*>(base);
    const __m256i top = _mm256_i32gather_epi32(words, _mm256_add_epi32(tl, shift), 2);
    const __m256i bottom = _mm256_i32gather_epi32(words, _mm256_add_epi32(bl, shift), 2);
    const __m256i top_high = _mm256_srli_epi32(top, 16);
    const __m256i bottom_high = _mm256_srli_epi32(bottom, 16);
    ptl = select(is_right, _mm256_and_si256(top, low16), top_high);
    ptr = top_high;
    pbl = select(is_right, _mm256_and_si256(bottom, low16), bottom_high);
    pbr = bottom_high;
}

template <typename Raw, bool WithInfo>
HALVEX_AVX2 inline Sample8 sample8(const PackedFrame<Raw>& f, __m256 xs, __m256 ys)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one_f = _mm256_set1_ps(1.0F);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i columns = _mm256_set1_epi32(f.columns);
    // max returns its second operand for NaN, as the scalar body sends NaN to 0.
    const __m256 cx = _mm256_min_ps(_mm256_max_ps(xs, zero), _mm256_set1_ps(f.last_x));
    const __m256 cy = _mm256_min_ps(_mm256_max_ps(ys, zero), _mm256_set1_ps(f.last_y));
    const __m256i ix = _mm256_cvttps_epi32(cx);
    const __m256i iy = _mm256_cvttps_epi32(cy);
    const __m256i ix1 = _mm256_add_epi32(ix, one);
    const __m256i iy1 = _mm256_add_epi32(iy, one);
    const __m256i is_right = _mm256_cmpgt_epi32(columns, ix1);
    const __m256i right = _mm256_and_si256(is_right, one);
    const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(f.last_row), iy), columns);
    const __m256 a = _mm256_sub_ps(_mm256_cvtepi32_ps(ix1), xs);
    const __m256 b = _mm256_sub_ps(_mm256_cvtepi32_ps(iy1), ys);
    const __m256i tl = _mm256_add_epi32(_mm256_mullo_epi32(iy, columns), ix);
    const __m256i bl = _mm256_add_epi32(tl, down);

    __m256 ptl;
    __m256 ptr;
    __m256 pbl;
    __m256 pbr;
    __m256i saturated;
    if constexpr (std::is_same_v<Raw, unsigned short>) {
        __m256i vtl;
        __m256i vtr;
        __m256i vbl;
        __m256i vbr;
        pairs16(f.raw, tl, bl, is_right, _mm256_sub_epi32(right, one), vtl, vtr, vbl, vbr);
        const __m256i limit = _mm256_set1_epi32(raw_traits<unsigned short>::saturation);
        saturated = _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(vtl, limit), _mm256_cmpgt_epi32(vtr, limit)),
                                    _mm256_or_si256(_mm256_cmpgt_epi32(vbl, limit), _mm256_cmpgt_epi32(vbr, limit)));
        ptl = _mm256_cvtepi32_ps(vtl);
        ptr = _mm256_cvtepi32_ps(vtr);
        pbl = _mm256_cvtepi32_ps(vbl);
        pbr = _mm256_cvtepi32_ps(vbr);
    } else {
        static_assert(std::is_same_v<Raw, float>, "16-bit and float frames only");
        ptl = _mm256_i32gather_ps(f.raw, tl, 4);
        ptr = _mm256_i32gather_ps(f.raw, _mm256_add_epi32(tl, right), 4);
        pbl = _mm256_i32gather_ps(f.raw, bl, 4);
        pbr = _mm256_i32gather_ps(f.raw, _mm256_add_epi32(bl, right), 4);
        const __m256 limit = _mm256_set1_ps(raw_traits<float>::saturation);
        saturated = _mm256_castps_si256(
            _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(ptl, limit, _CMP_GT_OQ), _mm256_cmp_ps(ptr, limit, _CMP_GT_OQ)),
                         _mm256_or_ps(_mm256_cmp_ps(pbl, limit, _CMP_GT_OQ), _mm256_cmp_ps(pbr, limit, _CMP_GT_OQ))));
    }
    const __m256 one_minus_a = _mm256_sub_ps(one_f, a);
    const __m256 one_minus_b = _mm256_sub_ps(one_f, b);
    __m256 s = zero;
    s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(ptl, a), b));
    s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(pbl, a), one_minus_b));
    s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(ptr, one_minus_a), b));
    s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(pbr, one_minus_a), one_minus_b));
    __m256i flags = _mm256_and_si256(saturated, one);
    if constexpr (WithInfo) {
        __m256i itl;
        __m256i itr;
        __m256i ibl;
        __m256i ibr;
        pairs16(f.raw_info, tl, bl, is_right, _mm256_sub_epi32(right, one), itl, itr, ibl, ibr);
        flags = _mm256_or_si256(flags, _mm256_or_si256(_mm256_or_si256(itl, itr), _mm256_or_si256(ibl, ibr)));
    }
    return {s, flags};
}

// The integer cube value of v: v + 0.5 rounded toward zero, as the scalar body does in double. floor(v) and
// v - floor(v) are exact in float, so floor(v) + (fraction >= 1/2) is that integer; max sends NaN to 0.
HALVEX_AVX2 inline __m256i rounded(__m256 v, float top)
{
    const __m256 whole = _mm256_floor_ps(v);
    const __m256 fraction = _mm256_sub_ps(v, whole);
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5F), _CMP_GE_OQ), _mm256_set1_ps(1.0F));
    __m256 u = _mm256_add_ps(whole, up);
    u = _mm256_max_ps(u, _mm256_setzero_ps());
    u = _mm256_min_ps(u, _mm256_set1_ps(top));
    return _mm256_cvttps_epi32(u);
}

template <typename Cube>
HALVEX_AVX2 inline void store8(Cube* out, __m256 v)
{
    if constexpr (std::is_same_v<Cube, float>) {
        _mm256_storeu_ps(out, v);
    } else if constexpr (std::is_same_v<Cube, unsigned short>) {
        const __m256i words = _mm256_packus_epi32(rounded(v, 65535.0F), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(words, 0b11011000)));
    } else {
        const __m256i shifted = _mm256_srli_epi32(rounded(v, 4095.0F), 4);  // an 8-bit cube holds the top 8 bits
        const __m256i words = _mm256_packus_epi32(shifted, _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
    }
}

// Eight records, field by field: the low half of each vector holds records 0 to 3, the high half records 4 to 7,
// and within each half three shuffles untangle four records of six fields.
struct Records8 {
    __m256 x0, y0, w0, x1, y1, w1;
};

HALVEX_AVX2 inline __m256 halves(const float* low, const float* high)
{
    return _mm256_set_m128(_mm_loadu_ps(high), _mm_loadu_ps(low));
}

HALVEX_AVX2 inline Records8 load8(const delvane_common::lut_data_t* records)
{
    const auto* f = reinterpret_cast<const float*>(records);
    const __m256 a = halves(f, f + 24);       // x0 y0 w0 x1 of record 0
    const __m256 b = halves(f + 4, f + 28);   // y1 w1 of record 0, x0 y0 of record 1
    const __m256 c = halves(f + 8, f + 32);   // w0 x1 y1 w1 of record 1
    const __m256 d = halves(f + 12, f + 36);  // the same for records 2 and 3
    const __m256 e = halves(f + 16, f + 40);
    const __m256 g = halves(f + 20, f + 44);
    const __m256 ab = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0));  // x0 y0 of records 0, 1
    const __m256 de = _mm256_shuffle_ps(d, e, _MM_SHUFFLE(3, 2, 1, 0));  // of records 2, 3
    const __m256 ac = _mm256_shuffle_ps(a, c, _MM_SHUFFLE(1, 0, 3, 2));  // w0 x1 of records 0, 1
    const __m256 dg = _mm256_shuffle_ps(d, g, _MM_SHUFFLE(1, 0, 3, 2));  // of records 2, 3
    const __m256 bc = _mm256_shuffle_ps(b, c, _MM_SHUFFLE(3, 2, 1, 0));  // y1 w1 of records 0, 1
    const __m256 eg = _mm256_shuffle_ps(e, g, _MM_SHUFFLE(3, 2, 1, 0));  // of records 2, 3
    return {_mm256_shuffle_ps(ab, de, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(ab, de, _MM_SHUFFLE(3, 1, 3, 1)),
            _mm256_shuffle_ps(ac, dg, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(ac, dg, _MM_SHUFFLE(3, 1, 3, 1)),
            _mm256_shuffle_ps(bc, eg, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(bc, eg, _MM_SHUFFLE(3, 1, 3, 1))};
}

HALVEX_AVX2 inline std::uint16_t or_lanes(__m256i flags)
{
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), flags);
    std::uint32_t all = 0;
    for (const std::uint32_t lane : lanes)
        all |= lane;
    return static_cast<std::uint16_t>(all);
}

template <typename Raw, typename Cube, bool WithInfo>
HALVEX_AVX2 void cube_row_avx2(const RowJob& job, std::uint64_t y)
{
    const PackedFrame<Raw> frame(job);
    const std::uint64_t channels = job.k_count;
    const delvane_common::lut_data_t* records = job.lut + y * job.lut_strides.y;
    Cube* out = static_cast<Cube*>(job.cube) + y * job.cube_strides.y;
    std::uint16_t* info = job.info + y * job.info_strides.y;
    const __m256i factor_lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                    _mm256_set1_epi32(static_cast<int>(job.factor_stride)));
    const __m256 scale = _mm256_set1_ps(raw_traits<Raw>::scale);
    const __m256 zero = _mm256_setzero_ps();
    for (std::uint64_t x = 0; x < job.columns; ++x) {
        __m256i pixel = _mm256_setzero_si256();
        std::uint64_t k = 0;
        const auto group = [&](std::uint64_t k) HALVEX_AVX2 {
            const Records8 r = load8(records + k);
            const __m256 w0 = r.w0;
            const __m256 w1 = r.w1;
            const Sample8 s0 = sample8<Raw, WithInfo>(frame, r.x0, r.y0);
            const Sample8 s1 = sample8<Raw, WithInfo>(frame, r.x1, r.y1);
            __m256 v = _mm256_mul_ps(w0, s0.value);
            v = _mm256_add_ps(v, _mm256_mul_ps(w1, s1.value));
            v = _mm256_mul_ps(v, scale);
            if constexpr (WithInfo)
                v = _mm256_mul_ps(v, _mm256_i32gather_ps(job.factors + k * job.factor_stride, factor_lanes, 4));
            // A sample without weight feeds nothing; NaN weights count as weights, as in the scalar body.
            const __m256i used0 = _mm256_castps_si256(_mm256_cmp_ps(w0, zero, _CMP_NEQ_UQ));
            const __m256i used1 = _mm256_castps_si256(_mm256_cmp_ps(w1, zero, _CMP_NEQ_UQ));
            pixel = _mm256_or_si256(
                pixel, _mm256_or_si256(_mm256_and_si256(used0, s0.flags), _mm256_and_si256(used1, s1.flags)));
            store8(out + k, v);
        };
        for (; k + 8 <= channels; k += 8)
            group(k);
        // The last channels as one more group that ends with the last channel: the voxels it computes again get the
        // same bits and flags, and it costs less than computing the rest one by one.
        if (k < channels && channels >= 8) {
            group(channels - 8);
            k = channels;
        }
        std::uint16_t pixel_flags = or_lanes(pixel);
        for (; k < channels; ++k) {
            const float factor = WithInfo ? job.factors[k * job.factor_stride] : 1.0F;
            out[k] = packed_voxel<Raw, Cube, WithInfo>(frame, records[k], factor, pixel_flags);
        }
        info[x * job.info_strides.x] |= pixel_flags;
        records += channels;
        out += channels;
    }
}

// ---- Through the host form ----
// The values (and flags) of up to 8 x Registers positions sit in that many registers; a voxel's tap picks its lane.
template <int Registers>
HALVEX_AVX2 inline __m256 pick(const __m256* table, __m256i tap)
{
    const __m256 low = _mm256_permutevar8x32_ps(table[0], tap);
    if constexpr (Registers == 1) {
        return low;
    } else {
        // blendv looks at the sign bit: bit 3 of the tap chooses the second register, bit 4 the second pair.
        const __m256 pair0 = _mm256_blendv_ps(low, _mm256_permutevar8x32_ps(table[1], tap),
                                              _mm256_castsi256_ps(_mm256_slli_epi32(tap, 28)));
        if constexpr (Registers == 2) {
            return pair0;
        } else {
            static_assert(Registers == 4, "8, 16 or 32 positions");
            const __m256 pair1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(table[2], tap),
                                                  _mm256_permutevar8x32_ps(table[3], tap),
                                                  _mm256_castsi256_ps(_mm256_slli_epi32(tap, 28)));
            return _mm256_blendv_ps(pair0, pair1, _mm256_castsi256_ps(_mm256_slli_epi32(tap, 27)));
        }
    }
}

HALVEX_AVX2 inline __m256i taps8(const std::uint8_t* taps)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps)));
}

/// The voxels of one pixel whose positions fit `Registers` registers, eight channels at a time (the last group
/// ending with the last channel, as cube_row_avx2 does); `channels` is eight at least.
template <typename Raw, typename Cube, bool WithInfo, int Registers>
HALVEX_AVX2 std::uint16_t compact_voxels8(const RowJob& job, const CpuLutProcessor::HostForm& form, std::uint64_t voxel,
                                          const float* values, const std::uint32_t* flags, bool any_flags, Cube* out)
{
    const std::uint64_t channels = form.channels;
    __m256 value_table[Registers];
    __m256 flag_table[Registers];
    for (int r = 0; r < Registers; ++r) {
        value_table[r] = _mm256_load_ps(values + 8 * r);
        flag_table[r] = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(flags + 8 * r)));
    }
    const __m256 scale = _mm256_set1_ps(raw_traits<Raw>::scale);
    const __m256 zero = _mm256_setzero_ps();
    __m256i pixel = _mm256_setzero_si256();
    const auto group = [&](std::uint64_t k) HALVEX_AVX2 {
        const __m256i t0 = taps8(form.tap0.get() + voxel + k);
        const __m256i t1 = taps8(form.tap1.get() + voxel + k);
        const __m256 w0 = _mm256_loadu_ps(form.w0.get() + voxel + k);
        const __m256 w1 = _mm256_loadu_ps(form.w1.get() + voxel + k);
        __m256 v = _mm256_mul_ps(w0, pick<Registers>(value_table, t0));
        v = _mm256_add_ps(v, _mm256_mul_ps(w1, pick<Registers>(value_table, t1)));
        v = _mm256_mul_ps(v, scale);
        if constexpr (WithInfo)
            v = _mm256_mul_ps(v, _mm256_loadu_ps(job.factors + k));
        if (any_flags) {
            // A sample without weight feeds nothing; NaN weights count as weights, as in the scalar body.
            const __m256i used0 = _mm256_castps_si256(_mm256_cmp_ps(w0, zero, _CMP_NEQ_UQ));
            const __m256i used1 = _mm256_castps_si256(_mm256_cmp_ps(w1, zero, _CMP_NEQ_UQ));
            const __m256i f0 = _mm256_castps_si256(pick<Registers>(flag_table, t0));
            const __m256i f1 = _mm256_castps_si256(pick<Registers>(flag_table, t1));
            pixel = _mm256_or_si256(pixel, _mm256_or_si256(_mm256_and_si256(used0, f0), _mm256_and_si256(used1, f1)));
        }
        store8(out + k, v);
    };
    std::uint64_t k = 0;
    for (; k + 8 <= channels; k += 8)
        group(k);
    if (k < channels)
        group(channels - 8);
    return or_lanes(pixel);
}

template <typename Raw, typename Cube, bool WithInfo>
HALVEX_AVX2 void compact_row_avx2(const RowJob& job, const CpuLutProcessor::HostForm& form, std::uint64_t y)
{
    const PackedFrame<Raw> frame(job);
    const std::uint64_t channels = form.channels;
    Cube* out = static_cast<Cube*>(job.cube) + y * job.cube_strides.y;
    std::uint16_t* info = job.info + y * job.info_strides.y;
    // Room for the last group of eight of the most positions a pixel has.
    alignas(32) float values[max_pixel_positions + 9] = {};
    alignas(32) std::uint32_t flags[max_pixel_positions + 9] = {};
    for (std::uint64_t x = 0; x < form.columns; ++x) {
        const std::uint64_t pixel = y * form.columns + x;
        const std::uint32_t begin = form.first[pixel];
        const std::uint32_t count = form.first[pixel + 1] - begin;
        const float* xs = form.xs.get() + begin;
        const float* ys = form.ys.get() + begin;
        __m256i any = _mm256_setzero_si256();
        if constexpr (!std::is_same_v<Raw, unsigned char>) {
            for (std::uint32_t i = 0; i < count; i += 8) {
                const Sample8 s = sample8<Raw, WithInfo>(frame, _mm256_loadu_ps(xs + i), _mm256_loadu_ps(ys + i));
                _mm256_store_ps(values + i, s.value);
                // Lanes past the pixel's positions sampled the next pixel's: they must not flag this one.
                const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count - i)),
                                                        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
                const __m256i f = _mm256_and_si256(s.flags, live);
                _mm256_store_si256(reinterpret_cast<__m256i*>(flags + i), f);
                any = _mm256_or_si256(any, f);
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint16_t f = 0;
                values[i] = sample_packed<Raw, WithInfo>(frame, xs[i], ys[i], f);
                flags[i] = f;
                any = _mm256_or_si256(any, _mm256_set1_epi32(f));
            }
        }
        const bool any_flags = !_mm256_testz_si256(any, any);
        const std::uint64_t voxel = pixel * channels;
        std::uint16_t pixel_flags = 0;
        if (channels >= 8 && count <= 8) {
            pixel_flags = compact_voxels8<Raw, Cube, WithInfo, 1>(job, form, voxel, values, flags, any_flags, out);
        } else if (channels >= 8 && count <= 16) {
            pixel_flags = compact_voxels8<Raw, Cube, WithInfo, 2>(job, form, voxel, values, flags, any_flags, out);
        } else if (channels >= 8 && count <= 32) {
            pixel_flags = compact_voxels8<Raw, Cube, WithInfo, 4>(job, form, voxel, values, flags, any_flags, out);
        } else {
            pixel_flags = compact_voxels<Raw, Cube, WithInfo>(job, form, voxel, values, flags, out);
        }
        info[x * job.info_strides.x] |= pixel_flags;
        out += channels;
    }
}
}  // namespace

bool avx2_available()
{
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

template <typename Raw, typename Cube, bool WithInfo>
row_function avx2_row()
{
    return &cube_row_avx2<Raw, Cube, WithInfo>;
}

template <typename Raw, typename Cube, bool WithInfo>
compact_row_function avx2_compact_row()
{
    return &compact_row_avx2<Raw, Cube, WithInfo>;
}

#define HALVEX_ROW(raw, cube)                                                                                          \
    template row_function avx2_row<raw, cube, false>();                                                                \
    template row_function avx2_row<raw, cube, true>();                                                                 \
    template compact_row_function avx2_compact_row<raw, cube, false>();                                                \
    template compact_row_function avx2_compact_row<raw, cube, true>();
template compact_row_function avx2_compact_row<unsigned char, unsigned char, false>();
template compact_row_function avx2_compact_row<unsigned char, unsigned char, true>();
template compact_row_function avx2_compact_row<unsigned char, unsigned short, false>();
template compact_row_function avx2_compact_row<unsigned char, unsigned short, true>();
template compact_row_function avx2_compact_row<unsigned char, float, false>();
template compact_row_function avx2_compact_row<unsigned char, float, true>();
HALVEX_ROW(unsigned short, unsigned char)
HALVEX_ROW(unsigned short, unsigned short)
HALVEX_ROW(unsigned short, float)
HALVEX_ROW(float, unsigned char)
HALVEX_ROW(float, unsigned short)
HALVEX_ROW(float, float)
#undef HALVEX_ROW
}  // namespace halvex::delvane_processing::detail

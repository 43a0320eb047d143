#pragma once
// The row body of the host processor: one cube row per call. The arithmetic is the one the GPU kernel computes:
// every product and sum rounded on its own (this library is built without floating-point contraction), in the
// order written here, so both routes give the same bits.
#include <cstdint>

#include <halvex/delvane_common/lut_data.hpp>

#include "lut_tables.hpp"

namespace halvex::delvane_processing::detail {
/// Everything a row job reads: host pointers and strides taken once per application.
struct RowJob {
    const delvane_common::lut_data_t* lut = nullptr;
    strides lut_strides;
    std::uint64_t columns = 0;  ///< of the table and the cube
    std::uint64_t k_first = 0;  ///< first table channel computed
    std::uint64_t k_count = 0;  ///< table channels computed
    bool selected = false;      ///< one selected channel, written to cube channel 0
    const void* raw = nullptr;
    strides raw_strides;
    std::int64_t raw_columns = 0;
    std::int64_t raw_rows = 0;
    const std::uint16_t* raw_info = nullptr;  ///< null without raw info
    strides raw_info_strides;
    const float* factors = nullptr;  ///< null without factors
    std::uint64_t factor_stride = 0;
    void* cube = nullptr;
    strides cube_strides;
    std::uint16_t* info = nullptr;
    strides info_strides;
};

template <typename Raw>
struct raw_traits;
template <>
struct raw_traits<unsigned char> {
    static constexpr unsigned char saturation = 253;  // 254 and 255 are over-illuminated
    static constexpr float scale = 16.0F;             // onto the 12-bit scale of the cubes
};
template <>
struct raw_traits<unsigned short> {
    static constexpr unsigned short saturation = 4090;
    static constexpr float scale = 1.0F;
};
template <>
struct raw_traits<float> {
    static constexpr float saturation = 4090.0F;
    static constexpr float scale = 1.0F;
};

/// The weighted sum of four neighbours, a and b the weights of the top-left one, in the order and with the
/// roundings every route computes (each product and sum rounded on its own).
template <typename Raw>
inline float bilinear(Raw ptl, Raw ptr, Raw pbl, Raw pbr, float a, float b)
{
    float s = 0.0F;
    s += static_cast<float>(ptl) * a * b;
    s += static_cast<float>(pbl) * a * (1.0F - b);
    s += static_cast<float>(ptr) * (1.0F - a) * b;
    s += static_cast<float>(pbr) * (1.0F - a) * (1.0F - b);
    return s;
}

/// The bilinear value of the frame at (xs, ys) and the flags of its four pixels (bit 0: one is over the saturation
/// limit; the raw info words ORed). A neighbour past the last column or row is the edge pixel, with its weight
/// unchanged; a position off the frame is read at the nearest pixel, so no read leaves the frame.
template <typename Raw>
inline float sample(const RowJob& job, float xs, float ys, std::uint16_t& flags)
{
    const float last_x = static_cast<float>(job.raw_columns - 1);
    const float last_y = static_cast<float>(job.raw_rows - 1);
    float cx = xs > 0.0F ? xs : 0.0F;  // NaN goes to 0 too
    float cy = ys > 0.0F ? ys : 0.0F;
    cx = cx < last_x ? cx : last_x;
    cy = cy < last_y ? cy : last_y;
    const auto ix = static_cast<std::int64_t>(cx);
    const auto iy = static_cast<std::int64_t>(cy);
    const std::int64_t ix1 = ix + 1 < job.raw_columns ? ix + 1 : ix;
    const std::int64_t iy1 = iy + 1 < job.raw_rows ? iy + 1 : iy;
    const float a = static_cast<float>(ix + 1) - xs;
    const float b = static_cast<float>(iy + 1) - ys;
    const auto sx = static_cast<std::int64_t>(job.raw_strides.x);
    const auto sy = static_cast<std::int64_t>(job.raw_strides.y);
    const std::int64_t tl = ix * sx + iy * sy;
    const std::int64_t tr = ix1 * sx + iy * sy;
    const std::int64_t bl = ix * sx + iy1 * sy;
    const std::int64_t br = ix1 * sx + iy1 * sy;
    const Raw* raw = static_cast<const Raw*>(job.raw);
    const Raw ptl = raw[tl];
    const Raw ptr = raw[tr];
    const Raw pbl = raw[bl];
    const Raw pbr = raw[br];
    const float s = bilinear(ptl, ptr, pbl, pbr, a, b);
    constexpr Raw limit = raw_traits<Raw>::saturation;
    flags = (ptl > limit || ptr > limit || pbl > limit || pbr > limit) ? 1 : 0;
    if (job.raw_info != nullptr) {
        const auto ix_ = static_cast<std::int64_t>(job.raw_info_strides.x);
        const auto iy_ = static_cast<std::int64_t>(job.raw_info_strides.y);
        flags |= job.raw_info[ix * ix_ + iy * iy_] | job.raw_info[ix1 * ix_ + iy * iy_] |
                 job.raw_info[ix * ix_ + iy1 * iy_] | job.raw_info[ix1 * ix_ + iy1 * iy_];
    }
    return s;
}

/// The cube element of voxel value v: float as it is; integers v + 0.5 rounded toward zero in double, NaN and
/// negatives 0, saturated at the type's top (an 8-bit cube holds the 12-bit value shifted right by 4).
template <typename Cube>
inline Cube to_cube(float v);
template <>
inline float to_cube<float>(float v)
{
    return v;
}
template <>
inline unsigned short to_cube<unsigned short>(float v)
{
    const double d = static_cast<double>(v) + 0.5;
    if (!(d >= 1.0))
        return 0;
    return d >= 65535.0 ? 65535 : static_cast<unsigned short>(d);
}
template <>
inline unsigned char to_cube<unsigned char>(float v)
{
    const double d = static_cast<double>(v) + 0.5;
    if (!(d >= 1.0))
        return 0;
    return d >= 4080.0 ? 255 : static_cast<unsigned char>(static_cast<std::uint32_t>(d) >> 4);
}

/// Cube row y: every column, every computed channel; the flags of a pixel's samples that carry weight are ORed
/// into its info word.
template <typename Raw, typename Cube>
void cube_row(const RowJob& job, std::uint64_t y)
{
    Cube* const cube = static_cast<Cube*>(job.cube);
    for (std::uint64_t x = 0; x < job.columns; ++x) {
        const delvane_common::lut_data_t* records = job.lut + x * job.lut_strides.x + y * job.lut_strides.y;
        Cube* const out = cube + x * job.cube_strides.x + y * job.cube_strides.y;
        std::uint16_t pixel_flags = 0;
        for (std::uint64_t n = 0; n < job.k_count; ++n) {
            const std::uint64_t k = job.k_first + n;
            const delvane_common::lut_data_t e = records[k * job.lut_strides.c];
            std::uint16_t f0 = 0;
            std::uint16_t f1 = 0;
            const float s0 = sample<Raw>(job, e.x0, e.y0, f0);
            const float s1 = sample<Raw>(job, e.x1, e.y1, f1);
            float v = e.w0 * s0;
            v = v + e.w1 * s1;
            v = v * raw_traits<Raw>::scale;
            v = v * (job.factors != nullptr ? job.factors[k * job.factor_stride] : 1.0F);
            // A sample without weight feeds nothing, so its pixels say nothing about this voxel.
            pixel_flags |= static_cast<std::uint16_t>((e.w0 != 0.0F ? f0 : 0) | (e.w1 != 0.0F ? f1 : 0));
            out[(job.selected ? 0 : k) * job.cube_strides.c] = to_cube<Cube>(v);
        }
        job.info[x * job.info_strides.x + y * job.info_strides.y] |= pixel_flags;
    }
}
/// Whether a job's buffers are all packed as built (row, column, channel; one-channel frames) and every channel
/// is computed: then the rows take the packed path, which reads and writes each row's elements in order.
inline bool packed(const RowJob& job)
{
    const std::uint64_t c = job.k_count;
    const auto raw_columns = static_cast<std::uint64_t>(job.raw_columns);
    const bool raw_packed = job.raw_strides.x == 1 && job.raw_strides.y == raw_columns;
    const bool info_packed = job.raw_info == nullptr ||
                             (job.raw_info_strides.x == 1 && job.raw_info_strides.y == raw_columns);
    return !job.selected && job.lut_strides.c == 1 && job.lut_strides.x == c && job.cube_strides.c == 1 &&
           job.cube_strides.x == c && raw_packed && info_packed && job.raw_columns * job.raw_rows < (1LL << 31);
}

/// A packed frame (one channel, row after row) of fewer than 2^31 pixels, with its raw info when given.
template <typename Raw>
struct PackedFrame {
    const Raw* raw;
    const std::uint16_t* raw_info;
    int columns;
    int last_row;
    float last_x;
    float last_y;

    explicit PackedFrame(const RowJob& job)
        : raw(static_cast<const Raw*>(job.raw)), raw_info(job.raw_info), columns(static_cast<int>(job.raw_columns)),
          last_row(static_cast<int>(job.raw_rows - 1)), last_x(static_cast<float>(job.raw_columns - 1)),
          last_y(static_cast<float>(job.raw_rows - 1))
    {
    }
};

/// `sample` on a packed frame, in 32-bit indices.
template <typename Raw, bool WithInfo>
inline float sample_packed(const PackedFrame<Raw>& f, float xs, float ys, std::uint16_t& flags)
{
    float cx = xs > 0.0F ? xs : 0.0F;
    float cy = ys > 0.0F ? ys : 0.0F;
    cx = cx < f.last_x ? cx : f.last_x;
    cy = cy < f.last_y ? cy : f.last_y;
    const int ix = static_cast<int>(cx);
    const int iy = static_cast<int>(cy);
    const int right = ix + 1 < f.columns ? 1 : 0;      // the edge pixel stands in past the last column
    const int down = iy < f.last_row ? f.columns : 0;  // and past the last row
    const float a = static_cast<float>(ix + 1) - xs;
    const float b = static_cast<float>(iy + 1) - ys;
    const int tl = iy * f.columns + ix;
    const Raw ptl = f.raw[tl];
    const Raw ptr = f.raw[tl + right];
    const Raw pbl = f.raw[tl + down];
    const Raw pbr = f.raw[tl + down + right];
    const float s = bilinear(ptl, ptr, pbl, pbr, a, b);
    constexpr Raw limit = raw_traits<Raw>::saturation;
    flags = (ptl > limit) | (ptr > limit) | (pbl > limit) | (pbr > limit);
    if constexpr (WithInfo)
        flags |= f.raw_info[tl] | f.raw_info[tl + right] | f.raw_info[tl + down] | f.raw_info[tl + down + right];
    return s;
}

/// One voxel of a packed job: its cube element, its flags ORed into `pixel_flags`.
template <typename Raw, typename Cube, bool WithInfo>
inline Cube packed_voxel(const PackedFrame<Raw>& f, const delvane_common::lut_data_t& e, float factor,
                         std::uint16_t& pixel_flags)
{
    std::uint16_t f0;
    std::uint16_t f1;
    const float s0 = sample_packed<Raw, WithInfo>(f, e.x0, e.y0, f0);
    const float s1 = sample_packed<Raw, WithInfo>(f, e.x1, e.y1, f1);
    float v = e.w0 * s0;
    v = v + e.w1 * s1;
    v = v * raw_traits<Raw>::scale;
    if constexpr (WithInfo)
        v = v * factor;
    pixel_flags |= static_cast<std::uint16_t>((e.w0 != 0.0F ? f0 : 0) | (e.w1 != 0.0F ? f1 : 0));
    return to_cube<Cube>(v);
}

/// cube_row for packed buffers (see `packed`): the same values, in one pass over the row's records.
template <typename Raw, typename Cube, bool WithInfo>
void cube_row_packed(const RowJob& job, std::uint64_t y)
{
    const PackedFrame<Raw> frame(job);
    const std::uint64_t channels = job.k_count;
    const delvane_common::lut_data_t* records = job.lut + y * job.lut_strides.y;
    Cube* out = static_cast<Cube*>(job.cube) + y * job.cube_strides.y;
    std::uint16_t* info = job.info + y * job.info_strides.y;
    for (std::uint64_t x = 0; x < job.columns; ++x) {
        std::uint16_t pixel_flags = 0;
        for (std::uint64_t k = 0; k < channels; ++k) {
            const float factor = WithInfo ? job.factors[k * job.factor_stride] : 1.0F;
            out[k] = packed_voxel<Raw, Cube, WithInfo>(frame, records[k], factor, pixel_flags);
        }
        info[x * job.info_strides.x] |= pixel_flags;
        records += channels;
        out += channels;
    }
}
}  // namespace halvex::delvane_processing::detail

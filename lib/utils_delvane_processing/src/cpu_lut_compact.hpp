#pragma once
// The host form of a look-up table that does not change: the records of one cube pixel point, at most 2 x channels
// times, at the few sensor positions of its lens channels, so each distinct position is interpolated once per pixel
// and every voxel only weighs two of those values. The interpolation of a position is the one of the records (same
// operations, same order), so the cube keeps its bits; the form reads about half the bytes of the records.
#include <cstdint>
#include <memory>

#include <halvex/data/fwd.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>

#include "cpu_lut_rows.hpp"

namespace halvex::delvane_processing {
struct CpuLutProcessor::HostForm {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t channels = 0;
    /// Pixel p = y * columns + x has the positions [first[p], first[p + 1]) of xs and ys; at most 255 of them.
    std::unique_ptr<std::uint32_t[]> first;
    std::unique_ptr<float[]> xs;  ///< padded by eight, so eight positions can always be read at once
    std::unique_ptr<float[]> ys;
    /// Voxel (p * channels + k): the positions of its two samples, as indices into its pixel's, and their weights.
    std::unique_ptr<std::uint8_t[]> tap0;
    std::unique_ptr<std::uint8_t[]> tap1;
    std::unique_ptr<float[]> w0;
    std::unique_ptr<float[]> w1;
};

namespace detail {
/// The most positions one cube pixel of a host form may have.
inline constexpr std::uint32_t max_pixel_positions = 255;

using compact_row_function = void (*)(const RowJob&, const CpuLutProcessor::HostForm&, std::uint64_t);

/// The voxels of one pixel (the first at `voxel`), one by one, from the values and flags of its positions; returns
/// the flags of its weighted samples. The operations of packed_voxel, in its order.
template <typename Raw, typename Cube, bool WithInfo, typename Flag>
inline std::uint16_t compact_voxels(const RowJob& job, const CpuLutProcessor::HostForm& form, std::uint64_t voxel,
                                    const float* values, const Flag* flags, Cube* out)
{
    std::uint16_t pixel_flags = 0;
    for (std::uint64_t k = 0; k < form.channels; ++k) {
        const float w0 = form.w0[voxel + k];
        const float w1 = form.w1[voxel + k];
        const std::uint8_t t0 = form.tap0[voxel + k];
        const std::uint8_t t1 = form.tap1[voxel + k];
        float v = w0 * values[t0];
        v = v + w1 * values[t1];
        v = v * raw_traits<Raw>::scale;
        if constexpr (WithInfo)
            v = v * job.factors[k];
        pixel_flags |= static_cast<std::uint16_t>((w0 != 0.0F ? flags[t0] : 0) | (w1 != 0.0F ? flags[t1] : 0));
        out[k] = to_cube<Cube>(v);
    }
    return pixel_flags;
}

/// The row body of a packed job (see `packed`) through the host form of its table: the values and flags of
/// cube_row_packed. `job.factors`, when set, holds one factor per channel, packed.
template <typename Raw, typename Cube, bool WithInfo>
void compact_row(const RowJob& job, const CpuLutProcessor::HostForm& form, std::uint64_t y);
}  // namespace detail
}  // namespace halvex::delvane_processing

/*
 * Turns a look-up table of per-voxel records into a form that keeps each distinct sensor position
 * of a cube pixel once, and computes cube rows from that form. prepare collects the table rows in
 * parallel, each into its own RowPositions and its own stretch of the voxel arrays, then adds up
 * the row sizes to place all positions in shared arrays. compact_row later samples a pixel's
 * positions into two stack buffers, from which compact_voxels weighs the voxels. A table that does
 * not suit the form gives null, and the rows are then computed from the records.
 */
#include "cpu_lut_compact.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_table.hpp>

#include "parallel_indices.hpp"

namespace halvex::delvane_processing {
namespace cpu_lut_compact_detail {
namespace hd = ::halvex::data;
namespace dc = ::halvex::delvane_common;

/// The positions of one table row, before they are placed in the form.
struct RowPositions {
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<std::uint32_t> counts;  ///< per pixel
};

// Positions are compared by bit pattern, not by value: 0.0 and -0.0 stay two positions, and a NaN
// matches an identical NaN, which == would not, so it does not add a position at each record.
std::uint64_t bits_of(float x, float y)
{
    std::uint32_t bx;
    std::uint32_t by;
    std::memcpy(&bx, &x, sizeof bx);
    std::memcpy(&by, &y, sizeof by);
    // Widened before the shift, x fills the upper half and y the lower: (1.0, 2.0) gives
    // 0x3F80000040000000.
    return (std::uint64_t{bx} << 32) | by;
}

/// The positions of the pixels of row y and the taps of their voxels; false when a pixel has too many positions.
bool collect_row(const dc::lut_data_t* records, CpuLutProcessor::HostForm& form, std::uint64_t y, RowPositions& row)
{
    const std::uint64_t channels = form.channels;
    std::vector<std::uint64_t> keys;  // of the pixel being collected
    row.counts.resize(form.columns);
    for (std::uint64_t x = 0; x < form.columns; ++x) {
        keys.clear();
        const std::uint64_t voxel = (y * form.columns + x) * channels;
        // Neighbouring channels mostly take their samples from the same lens channels, so the last tap found is
        // tried first.
        std::uint32_t last = 0;
        // Writes the index of the position within its pixel, adding the position when it is new.
        // Positions A, B, A, C get the indices 0, 1, 0, 2, and the row grows by A, B, C.
        const auto tap = [&](float px, float py, std::uint8_t& out) {
            const std::uint64_t key = bits_of(px, py);
            // The size test covers the first call of a pixel, when last is 0 and there are no keys
            // yet.
            if (last < keys.size() && keys[last] == key) {
                out = static_cast<std::uint8_t>(last);
                return true;
            }
            for (std::uint32_t i = 0; i < keys.size(); ++i) {
                if (keys[i] == key) {
                    last = i;
                    out = static_cast<std::uint8_t>(i);
                    return true;
                }
            }
            // Indices 0 to 254 fit the byte of a tap; a 256th distinct position refuses the pixel,
            // and with it the whole form.
            if (keys.size() == detail::max_pixel_positions)
                return false;
            last = static_cast<std::uint32_t>(keys.size());
            keys.push_back(key);
            row.xs.push_back(px);
            row.ys.push_back(py);
            out = static_cast<std::uint8_t>(last);
            return true;
        };
        for (std::uint64_t k = 0; k < channels; ++k) {
            const dc::lut_data_t& e = records[voxel + k];
            // Both samples search the same keys, so a position that is the first sample of one
            // channel and the second of another is stored once.
            if (!tap(e.x0, e.y0, form.tap0[voxel + k]) || !tap(e.x1, e.y1, form.tap1[voxel + k]))
                return false;
            form.w0[voxel + k] = e.w0;
            form.w1[voxel + k] = e.w1;
        }
        row.counts[x] = static_cast<std::uint32_t>(keys.size());
    }
    return true;
}

template <typename T>
std::unique_ptr<T[]> uninitialised(std::uint64_t count)
{
    // Skips the zeroing of make_unique, so each element must be written before it is read.
    return std::make_unique_for_overwrite<T[]>(count);
}

template <typename Raw, bool WithInfo>
void sample_pixel(const detail::PackedFrame<Raw>& frame, const float* xs, const float* ys, std::uint32_t count,
                  float* values, std::uint16_t* flags)
{
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = detail::sample_packed<Raw, WithInfo>(frame, xs[i], ys[i], flags[i]);
}
}  // namespace cpu_lut_compact_detail

std::shared_ptr<const CpuLutProcessor::HostForm>
CpuLutProcessor::prepare(const std::shared_ptr<const ::halvex::data::IGenericData>& lut)
{
    namespace cd = cpu_lut_compact_detail;
    const auto* table = dynamic_cast<const ::halvex::data::GenericData<const delvane_common::lut_data_t>*>(lut.get());
    // collect_row finds a record at (y * columns + x) * channels + k, which needs this layout. A
    // null lut ends here too, since dynamic_cast passes null on.
    if (table == nullptr || !*table || table->getMemoryLayout() != ::halvex::data::RowColumnChannel)
        return nullptr;
    auto form = std::make_shared<HostForm>();
    form->columns = table->getColumns();
    form->rows = table->getRows();
    form->channels = table->getChannels();
    const std::uint64_t pixels = form->columns * form->rows;
    const std::uint64_t voxels = pixels * form->channels;
    // Every position of a pixel is one of its records' two; the indices of the positions must fit 32 bits.
    if (voxels == 0 || 2 * voxels >= (std::uint64_t{1} << 32))
        return nullptr;
    form->tap0 = cd::uninitialised<std::uint8_t>(voxels);
    form->tap1 = cd::uninitialised<std::uint8_t>(voxels);
    form->w0 = cd::uninitialised<float>(voxels);
    form->w1 = cd::uninitialised<float>(voxels);

    const auto* records = static_cast<const delvane_common::lut_data_t*>(table->get_const_anonymous());
    std::vector<cd::RowPositions> rows(form->rows);
    // On oneTBB's workers, as the tables are built: callers that wait for the form may be processing-pool jobs.
    std::atomic<bool> fits{true};
    detail::parallel_indices(form->rows, [&](std::size_t y) {
        // Relaxed order is enough: the flag only spares the remaining rows their work, and no data
        // is handed over through it.
        if (fits.load(std::memory_order_relaxed) && !cd::collect_row(records, *form, y, rows[y]))
            fits.store(false, std::memory_order_relaxed);
    });
    if (!fits.load())
        return nullptr;

    // Running sum of the row sizes: rows of 5, 3 and 4 positions give 0, 5, 8, 12, so row 1 starts
    // at 5 and the last entry is the total.
    std::vector<std::uint64_t> row_first(form->rows + 1, 0);
    for (std::uint64_t y = 0; y < form->rows; ++y)
        row_first[y + 1] = row_first[y] + rows[y].xs.size();
    const std::uint64_t positions = row_first.back();
    form->first = cd::uninitialised<std::uint32_t>(pixels + 1);
    // Unlike the other arrays these are zeroed, which gives the eight padding elements a defined
    // value.
    form->xs = std::make_unique<float[]>(positions + 8);
    form->ys = std::make_unique<float[]>(positions + 8);
    detail::parallel_indices(form->rows, [&](std::size_t y) {
        const cd::RowPositions& row = rows[y];
        std::copy(row.xs.begin(), row.xs.end(), form->xs.get() + row_first[y]);
        std::copy(row.ys.begin(), row.ys.end(), form->ys.get() + row_first[y]);
        // A row starting at 5 whose pixels have 2 and 1 positions writes 5 and 7 into first.
        auto at = static_cast<std::uint32_t>(row_first[y]);
        for (std::uint64_t x = 0; x < form->columns; ++x) {
            form->first[y * form->columns + x] = at;
            at += row.counts[x];
        }
    });
    // Closes the range of the last pixel; the rows above write only the entries before it.
    form->first[pixels] = static_cast<std::uint32_t>(positions);
    return form;
}

namespace detail {
// Needs a packed job and a form of the same columns and channels; WithInfo must be true exactly
// when the job has raw info.
template <typename Raw, typename Cube, bool WithInfo>
void compact_row(const RowJob& job, const CpuLutProcessor::HostForm& form, std::uint64_t y)
{
    const PackedFrame<Raw> frame(job);
    const std::uint64_t channels = form.channels;
    Cube* out = static_cast<Cube*>(job.cube) + y * job.cube_strides.y;
    std::uint16_t* info = job.info + y * job.info_strides.y;
    // collect_row's limit on distinct positions keeps count within these buffers; it is not tested
    // again here.
    float values[max_pixel_positions];
    std::uint16_t flags[max_pixel_positions];
    for (std::uint64_t x = 0; x < form.columns; ++x) {
        const std::uint64_t pixel = y * form.columns + x;
        const std::uint32_t begin = form.first[pixel];
        cpu_lut_compact_detail::sample_pixel<Raw, WithInfo>(frame, form.xs.get() + begin, form.ys.get() + begin,
                                                            form.first[pixel + 1] - begin, values, flags);
        const std::uint64_t voxel = pixel * channels;
        // ORed, so flags already in the info layer stay.
        info[x * job.info_strides.x] |= compact_voxels<Raw, Cube, WithInfo>(job, form, voxel, values, flags, out);
        out += channels;
    }
}

// The body of compact_row is visible only in this source file, so each raw and cube pair whose
// address is taken elsewhere needs an instantiation here.
#define HALVEX_COMPACT_ROW(raw, cube)                                                                                  \
    template void compact_row<raw, cube, false>(const RowJob&, const CpuLutProcessor::HostForm&, std::uint64_t);       \
    template void compact_row<raw, cube, true>(const RowJob&, const CpuLutProcessor::HostForm&, std::uint64_t);
HALVEX_COMPACT_ROW(unsigned char, unsigned char)
HALVEX_COMPACT_ROW(unsigned char, unsigned short)
HALVEX_COMPACT_ROW(unsigned char, float)
HALVEX_COMPACT_ROW(unsigned short, unsigned char)
HALVEX_COMPACT_ROW(unsigned short, unsigned short)
HALVEX_COMPACT_ROW(unsigned short, float)
HALVEX_COMPACT_ROW(float, unsigned char)
HALVEX_COMPACT_ROW(float, unsigned short)
HALVEX_COMPACT_ROW(float, float)
#undef HALVEX_COMPACT_ROW
}  // namespace detail
}  // namespace halvex::delvane_processing

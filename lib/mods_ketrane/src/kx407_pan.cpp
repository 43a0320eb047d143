// The pan window, the preview, and the output geometry that places pan pixels and cube spectra alike.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/ketrane/data_access.hpp>

#include "kx407_impl.hpp"

namespace halvex::mods::ketrane {
namespace {
// Cosine and sine of a rotation, used as the entries of a 2 x 2 rotation matrix.
struct Turn {
    double c = 0;
    double s = 0;
};

// The values for the four right-angle steps are written out because computed sines and cosines
// would be off by tiny amounts, and transform truncates its result: 1.9999999 would land on
// element 1 instead of 2.
Turn turn(data::Orientation::Orientation rotation)
{
    switch (rotation) {
    case 0: return {1, 0};
    case 1: return {0, 1};
    case 2: return {-1, 0};
    case 3: return {0, -1};
    default: return {0, 0};
    }
}

// These two rotations swap width and height, which the four size getters build on.
bool is_quarter_turn(data::Orientation::Orientation rotation)
{
    return rotation == 1 || rotation == 3;
}

// Transformed (nx, ny) of (x, y) in a px x py window turned into a w x h window. The turn is about the turned
// window's centre, so a window that is not square still reaches each of its elements once.
std::pair<std::int64_t, std::int64_t> transform(std::uint32_t x, std::uint32_t y, std::uint32_t px, std::uint32_t py,
                                                std::uint32_t w, std::uint32_t h, const KX407::Properties& p)
{
    // Centres lie on whole or half numbers, which a double holds exactly: a 4 wide window has its
    // centre at 1.5.
    const double cx = 0.5 * static_cast<std::uint32_t>(px - 1);
    const double cy = 0.5 * static_cast<std::uint32_t>(py - 1);
    const double tcx = 0.5 * static_cast<std::uint32_t>(w - 1);
    const double tcy = 0.5 * static_cast<std::uint32_t>(h - 1);
    const Turn t = turn(p.cube_rotation);
    const double dx = x - cx;
    const double dy = y - cy;
    // A 4 x 3 window turned by rotation 1 becomes 3 x 4. Its corner (0, 0) has dx = -1.5 and dy =
    // -1, so nx = 1 + 1 = 2 and ny = -1.5 + 1.5 = 0.
    auto nx = static_cast<std::int64_t>(std::trunc(dx * t.c - dy * t.s + tcx));
    auto ny = static_cast<std::int64_t>(std::trunc(dx * t.s + dy * t.c + tcy));
    // The flips come after the turn and mirror the axes of the turned window, so they use w and h,
    // not px and py.
    if (p.cube_flip_x) {
        nx = static_cast<std::int64_t>(w) - nx - 1;
    }
    if (p.cube_flip_y) {
        ny = static_cast<std::int64_t>(h) - ny - 1;
    }
    return {nx, ny};
}

void refuse_pan_frame()
{
    throw common::exception_not_implemented(translate("preview mode not implemented for this camera model"), 1);
}

template <typename Out, typename In>
void calc_and_add_pan(const KX407& module, const KX407::Properties& p, data::Measurement& measurement,
                      const data::GenericData<const In>& input, data::GenericData<unsigned short>& info,
                      const std::string& name, Out divisor, Out threshold)
{
    if (p.pan_size_z > 1) {
        return;
    }
    const std::uint64_t columns = input.getColumns();
    const std::uint64_t rows = input.getRows();
    // The window with its shift must lie inside the frame, else it would be read past the frame's end.
    if (columns < std::uint64_t{p.pan_size_x} + p.pan_shift_x || rows < std::uint64_t{p.pan_size_y} + p.pan_shift_y ||
        input.getChannels() != p.pan_size_z) {
        refuse_pan_frame();
    }
    auto output = data::GenericData<Out>::create(p.pan_size_y, p.pan_size_x, p.pan_size_z,
                                                 data::MemoryFactory::FactoryArgs{data::CudaOptimized}, false,
                                                 data::RowColumnChannel);
    const In* in = static_cast<const In*>(input.get_const_anonymous());
    Out* out = static_cast<Out*>(output->memory()->get_mutable());
    unsigned short* flags = static_cast<unsigned short*>(info.memory()->get_mutable());
    const std::uint32_t z = p.pan_size_z;
    for (std::uint32_t x = 0; x < p.pan_size_x; ++x) {
        for (std::uint32_t y = 0; y < p.pan_size_y; ++y) {
            const auto k = static_cast<std::uint64_t>(module.calculateTransformedPanArrayIndex(x, y));
            for (std::uint32_t ch = 0; ch < z; ++ch) {
                // The frame is read with x running fastest and its full width as the stride, while
                // k has y running fastest. For 100 columns, shifts of 4 and 2 and one channel, x =
                // 3 and y = 1 read element (1 + 2) * 100 + 3 + 4 = 307.
                const std::uint64_t source = ((std::uint64_t{y} + p.pan_shift_y) * columns + x + p.pan_shift_x) * z +
                                             ch;
                const auto quotient = static_cast<std::uint64_t>(in[source] / divisor);
                // A 16-bit value too bright for 8 bits saturates instead of wrapping to dark.
                const Out v = static_cast<Out>(std::min<std::uint64_t>(quotient, std::numeric_limits<Out>::max()));
                out[k * z + ch] = v;
                if (v >= threshold) {
                    flags[k] |= 1;
                }
            }
        }
    }
    measurement.addDataElement(name, {output->freeze()});
}
}  // namespace

std::uint32_t KX407::get_panTransformedSizeX() const
{
    return is_quarter_turn(impl_->p.cube_rotation) ? impl_->p.pan_size_y : impl_->p.pan_size_x;
}
std::uint32_t KX407::get_panTransformedSizeY() const
{
    return is_quarter_turn(impl_->p.cube_rotation) ? impl_->p.pan_size_x : impl_->p.pan_size_y;
}
std::uint32_t KX407::get_specTransformedSizeX() const
{
    return is_quarter_turn(impl_->p.cube_rotation) ? impl_->p.spec_resolution_y : impl_->p.spec_resolution_x;
}
std::uint32_t KX407::get_specTransformedSizeY() const
{
    return is_quarter_turn(impl_->p.cube_rotation) ? impl_->p.spec_resolution_x : impl_->p.spec_resolution_y;
}

// Gives the pixel index, not the element index; the caller multiplies by the channel count. The
// corner from the 4 x 3 example in transform, (2, 0), becomes 2 * 4 + 0 = 8.
std::int32_t KX407::calculateTransformedPanArrayIndex(std::uint32_t x, std::uint32_t y) const
{
    const Properties& p = impl_->p;
    const std::uint32_t w = get_panTransformedSizeX();
    const std::uint32_t h = get_panTransformedSizeY();
    const auto [nx, ny] = transform(x, y, p.pan_size_x, p.pan_size_y, w, h, p);
    const std::int64_t k = nx * h + ny;
    // Positions outside the turned window fall back to index 0, so the result never points past
    // the buffer. An nx that is too large shows up as k >= w * h.
    return k < 0 || k >= std::int64_t{w} * h || nx < 0 || ny < 0 || ny >= h ? 0 : static_cast<std::int32_t>(k);
}

// Gives the index of the pixel's first band, so callers divide by the band count to get the pixel.
// With 10 bands, (2, 0) in a 3 x 4 window gives 8 * 10 = 80, which is pixel 8.
std::uint32_t KX407::calculateTransformedSpecArrayIndexXY(std::uint32_t x, std::uint32_t y) const
{
    const Properties& p = impl_->p;
    const std::uint32_t w = get_specTransformedSizeX();
    const std::uint32_t h = get_specTransformedSizeY();
    const auto [nx, ny] = transform(x, y, p.spec_resolution_x, p.spec_resolution_y, w, h, p);
    const std::int64_t b = p.band_count;
    const std::int64_t i = (nx * h + ny) * b;
    // Tests the pixel's last band as well as its first, since callers write all bands from the
    // returned index onwards.
    const bool inside = nx >= 0 && ny >= 0 && ny < h && i + b - 1 < std::int64_t{w} * h * b;
    return inside ? static_cast<std::uint32_t>(i) : 0U;
}

// Adds the pan window, or the preview if pan is false, together with one info layer. Without an
// 8-bit or 16-bit pan frame it adds nothing.
void KX407::calcPan(MeasurementRef measurement, bool pan) const
{
    log_debug("start calc pan");
    const Properties& p = impl_->p;
    auto info = data::GenericData<unsigned short>::create(
        p.pan_size_y, p.pan_size_x, 1, data::MemoryFactory::FactoryArgs{data::Host, std::nullopt, true}, false,
        data::RowColumnChannel);
    // The cube operations each call this first, so a pan window that is already present is kept
    // and not computed again.
    if (measurement->getData().count(data::literals::pan_name) != 0) {
        return;
    }
    const auto pan8 = extract_container_ptr<data::GenericData<const unsigned char>>(
        measurement.get(), "pan channel 8-bit", p.pan_channel_id);
    const auto pan16 = extract_container_ptr<data::GenericData<const unsigned short>>(
        measurement.get(), "pan channel 16-bit", p.pan_channel_id);
    const std::string& name = pan ? data::literals::pan_name : data::literals::preview_name;
    const auto threshold = p.pan_overillumination_threshold;
    // An 8-bit frame takes precedence; the 16-bit one is used only in its absence.
    if (pan8) {
        calc_and_add_pan<unsigned char, unsigned char>(*this, p, *measurement, *pan8, *info, name, 1, threshold);
    } else if (pan16) {
        calc_and_add_pan<unsigned char, unsigned short>(*this, p, *measurement, *pan16, *info, name, 4, threshold);
        if (pan) {
            // The threshold grows with the scale, so both passes mark the same pixels: with 250,
            // the 8-bit pass flags from 1000 / 4 = 250 and this one from 1000.
            calc_and_add_pan<unsigned short, unsigned short>(*this, p, *measurement, *pan16, *info,
                                                             data::literals::pan_name16, 1,
                                                             static_cast<unsigned short>(threshold * 4));
        }
    } else {
        return;
    }
    // Added last, because the passes above still write into info.
    measurement->addDataElement(data::literals::pan_info_name, {info->freeze()});
}
}  // namespace halvex::mods::ketrane

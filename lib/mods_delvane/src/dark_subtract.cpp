/*
 * Subtracts a dark cube from a cube in host memory and merges the dark's info words into those of
 * the cube. dark_subtract_host checks sizes, layout and types, with_dark picks the type of the
 * dark, and subtract runs the loop for one of the four mixes of 8 and 16 bits. All checks come
 * before the first write, so a refused call leaves the values of cube and info unchanged.
 */
#include "dark_subtract.hpp"

#include <cmath>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::mods::delvane::detail {
namespace {
// Brings 8-bit counts to the 12-bit scale, so cubes and darks of different depth can be
// subtracted: 100 becomes 1600.
template <typename T>
constexpr int scale_of = sizeof(T) == 1 ? 16 : 1;

// The dark on the 12-bit scale, times the ratio in single precision when asked. A ratio that is not finite (a
// dark of integration time 0) or a product beyond any count saturates instead of overflowing the integer.
inline int reference_value(int dark, float ratio, bool correct)
{
    if (!correct)
        return dark;
    const float product = static_cast<float>(dark) * ratio;
    // Written as a negated comparison so that NaN, from 0 times an infinite ratio, saturates too.
    if (!(product < 1.0e9F))
        return 1000000000;
    return static_cast<int>(product);
}

template <typename Cube, typename Dark>
void subtract(Cube* cube, std::uint16_t* info, const Dark* dark, const cv::Mat& dark_info, std::uint64_t columns,
              std::uint64_t rows, std::uint64_t channels, float ratio, bool correct, int tolerance)
{
    for (std::uint64_t y = 0; y < rows; ++y) {
        const auto* dark_row = dark_info.ptr<std::uint16_t>(static_cast<int>(y));
        for (std::uint64_t x = 0; x < columns; ++x) {
            const std::uint64_t pixel = y * columns + x;
            const std::uint16_t d = dark_row[x];
            // Bit 0x0001 of the dark moves to 0x0008 and its other bits are kept: a dark word of
            // 0x0005 adds 0x000C. Bits already set in the cube's info stay.
            std::uint16_t flags = static_cast<std::uint16_t>(info[pixel] | (d & ~0x0001U) | ((d & 0x0001U) ? 8U : 0U));
            Cube* voxel = cube + pixel * channels;
            const Dark* reference = dark + pixel * channels;
            for (std::uint64_t c = 0; c < channels; ++c) {
                const int a = static_cast<int>(voxel[c]) * scale_of<Cube>;
                const int b = reference_value(static_cast<int>(reference[c]) * scale_of<Dark>, ratio, correct);
                const int difference = a - b;
                // With a tolerance of 5, a difference of -5 passes and -6 sets the flag; both are
                // stored as 0.
                if (difference < -tolerance)
                    flags |= dark_flag;
                // The division returns to the scale of the cube and truncates: an 8-bit 100 minus
                // a 16-bit 90 is 1600 - 90 = 1510, stored as 94.
                const int stored = difference < 0 ? 0 : difference / scale_of<Cube>;
                voxel[c] = static_cast<Cube>(stored);
            }
            info[pixel] = flags;
        }
    }
}

[[noreturn]] void refuse(const char* what)
{
    throw common::exception_invalid_argument(std::string(what) + " (dark_subtract_host)", 1);
}

// Gives null when the item holds another type, which lets the caller try one type after the other.
template <typename T>
T* mutable_host(data::IGenericData& item)
{
    auto* typed = dynamic_cast<data::GenericData<T>*>(&item);
    return typed == nullptr ? nullptr : static_cast<T*>(typed->memory()->get_mutable());
}

// Matches only buffers of const elements, so a dark that has not been frozen is refused.
template <typename T>
const T* const_host(const data::IGenericData& item)
{
    if (dynamic_cast<const data::GenericData<const T>*>(&item) == nullptr)
        return nullptr;
    return static_cast<const T*>(item.get_const_anonymous());
}

template <typename Cube>
void with_dark(Cube* cube, std::uint16_t* info, const data::IGenericData& dark, const cv::Mat& dark_info,
               const data::IGenericData& shape, float ratio, bool correct, int tolerance)
{
    const auto columns = shape.getColumns();
    const auto rows = shape.getRows();
    const auto channels = shape.getChannels();
    if (const auto* d8 = const_host<unsigned char>(dark))
        subtract(cube, info, d8, dark_info, columns, rows, channels, ratio, correct, tolerance);
    else if (const auto* d16 = const_host<unsigned short>(dark))
        subtract(cube, info, d16, dark_info, columns, rows, channels, ratio, correct, tolerance);
    else
        refuse("invalid dark cube pixelformat");
}
}  // namespace

void dark_subtract_host(data::IGenericData& cube, data::IGenericData& info, const data::IGenericData& dark,
                        const cv::Mat& dark_info, double ratio, bool correct, int tolerance)
{
    const bool same_dims = dark.getColumns() == cube.getColumns() && dark.getRows() == cube.getRows() &&
                           dark.getChannels() == cube.getChannels() &&
                           static_cast<std::uint64_t>(dark_info.cols) == cube.getColumns() &&
                           static_cast<std::uint64_t>(dark_info.rows) == cube.getRows() &&
                           info.getColumns() == cube.getColumns() && info.getRows() == cube.getRows() &&
                           info.getChannels() == 1 && dark_info.type() == CV_16UC1;
    // subtract finds a voxel at pixel * channels + c, which holds only when the channels of a
    // pixel lie next to each other in both cubes.
    if (!same_dims || cube.getMemoryLayout() != data::RowColumnChannel ||
        dark.getMemoryLayout() != data::RowColumnChannel)
        refuse("dark of other dims or layout");
    auto* flags = mutable_host<unsigned short>(info);
    if (flags == nullptr)
        refuse("invalid info pixelformat");
    // Narrowed once here, because the scaling is defined in single precision; a double could
    // truncate to another count than the device does.
    const float single_ratio = static_cast<float>(ratio);
    if (auto* c8 = mutable_host<unsigned char>(cube))
        with_dark(c8, flags, dark, dark_info, cube, single_ratio, correct, tolerance);
    else if (auto* c16 = mutable_host<unsigned short>(cube))
        with_dark(c16, flags, dark, dark_info, cube, single_ratio, correct, tolerance);
    else
        refuse("invalid cube pixelformat");
}
}  // namespace halvex::mods::delvane::detail

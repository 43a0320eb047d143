/*
 * Implements the type-independent steps that the sharpening workers chain together. A worker turns
 * its channel indices into names and a reading pattern, settles the output grid, brings the pan
 * onto it and finally wraps the images with their owners. Walk and grid are plain values passed
 * from step to step, so nothing is remembered between calls. The checks that refuse a call throw,
 * and workers place them ahead of the resampling they guard.
 */
#include "sharpening_steps.hpp"

#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include <halvex/data/measurement_conversions.hpp>

namespace halvex::pansharpening::detail {

Result empty_result()
{
    return Result(nullptr, nullptr, 1.0, 1.0, nullptr, nullptr, {});
}

Result pass_through(const data::IGenericData* cube, const std::vector<std::uint32_t>& wavelengths)
{
    std::vector<std::uint32_t> every(wavelengths.size());
    for (std::uint32_t i = 0; i < every.size(); ++i) {
        every[i] = i;
    }
    // The cube has no owner in this result, so it stays the caller's to keep alive.
    return Result(cube, nullptr, 1.0, 1.0, nullptr, nullptr, channel_names(wavelengths, every, false));
}

std::vector<std::string> channel_names(const std::vector<std::uint32_t>& wavelengths,
                                       const std::vector<std::uint32_t>& indices, bool add_pan)
{
    std::vector<std::string> names;
    names.reserve(indices.size() + (add_pan ? 1 : 0));
    if (add_pan) {
        names.emplace_back("PAN");
    }
    for (std::uint32_t index : indices) {
        names.push_back(std::to_string(wavelengths.at(index)) + "nm");
    }
    return names;
}

ChannelWalk channel_walk(std::uint64_t cube_channels, std::uint64_t wavelength_count,
                         const std::vector<std::uint32_t>& indices)
{
    if (cube_channels < wavelength_count) {
        // The indices refer to the wavelength list and cannot address such a cube, so they are
        // ignored and all its channels are read.
        return whole_pixel_walk(cube_channels);
    }
    if (cube_channels > wavelength_count) {
        // Striding by the list would read elements of the neighbouring pixels.
        throw common::exception_invalid_argument(translate("Cube has more channels than wavelengths."), 1);
    }
    ChannelWalk walk;
    walk.offsets.reserve(indices.size());
    std::uint32_t previous = 0;
    for (std::uint32_t index : indices) {
        // Each offset is relative to the previous element read. Indices 2 and 5 of 10 wavelengths
        // give offsets 2 and 3, then a stride of 5, together one pixel of 10 elements.
        walk.offsets.push_back(static_cast<std::int32_t>(index - previous));
        previous = index;
    }
    // The stride leads from the last element read to the next pixel's first; with nothing selected
    // it spans the whole pixel.
    walk.stride = indices.empty() ? wavelength_count : wavelength_count - indices.back();
    return walk;
}

ChannelWalk whole_pixel_walk(std::uint64_t channels)
{
    ChannelWalk walk;
    walk.offsets.assign(channels, 1);
    if (!walk.offsets.empty()) {
        // Reading starts on the pixel's first element, so three channels take offsets 0, 1, 1 and
        // the stride of 1 then enters the next pixel.
        walk.offsets.front() = 0;
    }
    walk.stride = 1;
    return walk;
}

Grid output_grid(const data::IGenericData& cube, const data::IGenericData& pan, double scale)
{
    Grid grid{cube.getColumns(), cube.getRows()};
    // Written so that a NaN scale also keeps the cube's grid instead of reaching a float-to-integer conversion.
    if (scale >= 0.00001) {
        const double columns = std::round(static_cast<double>(pan.getColumns()) * scale);
        const double rows = std::round(static_cast<double>(pan.getRows()) * scale);
        // The negated test also catches NaN, and it must precede the casts, as converting an
        // out-of-range floating value to an integer is undefined.
        if (!(columns <= INT_MAX && rows <= INT_MAX)) {
            throw common::exception_invalid_argument(translate("Pan scale gives an output grid too large."), 1);
        }
        const auto w = static_cast<std::uint64_t>(columns);
        const auto h = static_cast<std::uint64_t>(rows);
        // Both dimensions must reach the cube's, or its grid is kept whole: for a 100 x 100 cube,
        // 250 x 90 falls back to 100 x 100.
        if (w >= cube.getColumns() && h >= cube.getRows()) {
            grid.columns = w;
            grid.rows = h;
        }
    }
    // Computed from the final grid, by width alone: a cube of 100 columns, a pan of 1000 and a
    // scale of 0.25 give 250 columns, a factor of 2.5 and a reduction of 4.
    grid.pan_factor = static_cast<double>(grid.columns) / static_cast<double>(cube.getColumns());
    grid.pan_reduction = static_cast<double>(pan.getColumns()) / static_cast<double>(grid.columns);
    return grid;
}

void prepare_pan(const Grid& grid, const cv::Mat& pan, cv::Mat& prepared, int interpolation)
{
    if (static_cast<std::uint64_t>(pan.cols) == grid.columns && static_cast<std::uint64_t>(pan.rows) == grid.rows) {
        // This shares the caller's pixels, so later steps must not write into the prepared image.
        prepared = pan;
        return;
    }
    cv::resize(pan, prepared, grid.size(), 0, 0, interpolation);
}

void require_single_channel(const data::IGenericData* image)
{
    // Null passes, because the pan ratio image is optional for some algorithms.
    if (image != nullptr && image->getChannels() != 1) {
        throw common::exception_invalid_argument(translate("Panchromatic image format not supported."), 1);
    }
}

void throw_unsupported_depth()
{
    throw common::exception_cast_error(translate("Unsuppoted bit depth."), 1);
}

void refuse_u32_resampling(int interpolation, const Grid& grid, const data::IGenericData& cube, const ChannelWalk& walk)
{
    const bool resized = grid.columns != cube.getColumns() || grid.rows != cube.getRows();
    // Without offsets the cube is not resampled at all, and at equal size no cubic or Lanczos
    // filtering is needed.
    if (!walk.offsets.empty() && resized && (interpolation == cv::INTER_CUBIC || interpolation == cv::INTER_LANCZOS4)) {
        throw_unsupported_depth();
    }
}

Result finish(const std::shared_ptr<data::IGenericData>& output, const cv::Mat& pan_image, const Grid& grid,
              std::vector<std::string> names)
{
    std::shared_ptr<const data::IGenericData> pan_owner = data::genericdata_from_mat(pan_image, false);
    std::shared_ptr<const data::IGenericData> cube_owner = output->freeze();
    // The owners are copied rather than moved: argument evaluation order is unspecified, so a move
    // could empty an owner before its get() is read.
    return Result(cube_owner.get(), pan_owner.get(), grid.pan_factor, grid.pan_reduction, cube_owner, pan_owner,
                  std::move(names));
}

}  // namespace halvex::pansharpening::detail

#pragma once
// The steps every pan-sharpening worker shares: selection, channel walk, output grid, resampling, the output
// container, the PAN channel, the pixel loop and the result. Each algorithm composes them in its own order.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/element_traits.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>
#include <halvex/pansharpening/parse_selection.hpp>

namespace halvex::pansharpening::detail {

using Result = IPanSharpeningAlgorithm::return_t;

/// `cube` and `pan` null, factors 1.0, no owners, no names.
Result empty_result();
/// The caller's cube unchanged, one name per wavelength.
Result pass_through(const data::IGenericData* cube, const std::vector<std::uint32_t>& wavelengths);
/// "PAN" first when `add_pan`, then "<wavelength>nm" per index.
std::vector<std::string> channel_names(const std::vector<std::uint32_t>& wavelengths,
                                       const std::vector<std::uint32_t>& indices, bool add_pan);

/// Where the elements of one pixel are read: start at the pixel's first element, advance by each offset in turn
/// and read there, then advance by `stride` to the next pixel.
struct ChannelWalk {
    std::vector<std::int32_t> offsets;
    std::uint64_t stride = 0;
};
/// The walk over a cube of `cube_channels` for the picked indices of a list of `wavelength_count`; a cube with
/// fewer channels (a rendered view) is walked whole. Throws exception_invalid_argument "Cube has more channels
/// than wavelengths." for a cube the list cannot describe.
ChannelWalk channel_walk(std::uint64_t cube_channels, std::uint64_t wavelength_count,
                         const std::vector<std::uint32_t>& indices);
/// Every channel of a pixel of `channels`, in order.
ChannelWalk whole_pixel_walk(std::uint64_t channels);

/// The output grid and how it relates to the cube and the pan.
struct Grid {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    double pan_factor = 1.0;     ///< columns / cube columns
    double pan_reduction = 1.0;  ///< pan columns / columns
    cv::Size size() const { return {static_cast<int>(columns), static_cast<int>(rows)}; }
};
/// The pan's grid times `scale`, never coarser than the cube's; the cube's own below a scale of 0.00001. Throws
/// exception_invalid_argument when the grid does not fit OpenCV's int sizes.
Grid output_grid(const data::IGenericData& cube, const data::IGenericData& pan, double scale);

/// The pan (or the pan ratio image) on the grid: a second header when it already has that size, else resized.
void prepare_pan(const Grid& grid, const cv::Mat& pan, cv::Mat& prepared, int interpolation);

/// Refuses a multi-channel pan or pan ratio image with "Panchromatic image format not supported."; a
/// one-value-per-pixel read of interleaved data would give a plainly wrong result.
void require_single_channel(const data::IGenericData* image);

/// OpenCV has no unsigned 32-bit depth: such data are resampled as signed, which OpenCV refuses for cubic and
/// Lanczos, and a PAN channel converted to it wraps. Refuses those calls with exception_cast_error "Unsuppoted
/// bit depth." before any work, as the result could never be handed out.
void refuse_u32_resampling(int interpolation, const Grid& grid, const data::IGenericData& cube,
                           const ChannelWalk& walk);
[[noreturn]] void throw_unsupported_depth();
/// The refusals of unsigned 32-bit data, for a cube of element type C; `pan_channel` when the pan is to be
/// converted to C.
template <typename C>
void refuse_unsupported_u32(int interpolation, const Grid& grid, const data::IGenericData& cube,
                            const ChannelWalk& walk, bool pan_channel)
{
    if constexpr (std::is_same_v<C, unsigned int>) {
        if (pan_channel) {
            throw_unsupported_depth();
        }
        refuse_u32_resampling(interpolation, grid, cube, walk);
    }
}

/// Factor that maps the pan's full scale onto the output element's: 8 bits for uint8, 16 for uint16, 32 for
/// uint32 and float.
template <typename C, typename P>
constexpr double pan_channel_factor()
{
    constexpr bool pan8 = std::is_same_v<P, unsigned char>;
    if constexpr (std::is_same_v<C, float> || std::is_same_v<C, unsigned int>) {
        return pan8 ? 16777216.0 : 65536.0;
    } else if constexpr (std::is_same_v<C, unsigned short>) {
        return pan8 ? 256.0 : 1.0;
    } else {
        return pan8 ? 1.0 : 0.00390625;
    }
}

/// A single-precision value as output element: stored as is for float, else rounded to nearest (ties to even)
/// and clamped to the element's range.
template <typename C>
inline C to_element(float value)
{
    if constexpr (std::is_same_v<C, float>) {
        return value;
    } else if constexpr (std::is_same_v<C, unsigned int>) {
        // OpenCV's saturate_cast would go through int and wrap values of 2^31 and above; clamp instead.
        const double rounded = std::nearbyint(static_cast<double>(value));
        if (!(rounded > 0.0)) {
            return 0U;
        }
        return rounded >= 4294967295.0 ? 4294967295U : static_cast<unsigned int>(rounded);
    } else {
        return cv::saturate_cast<C>(value);
    }
}

/// The cube's elements that `walk` reads, at the cube's grid, as a continuous image with the walk over it; the
/// cube itself when the walk reads every channel in order.
template <typename C>
std::pair<cv::Mat, ChannelWalk> selected_channels(const cv::Mat& cube, const ChannelWalk& walk)
{
    const auto channels = static_cast<std::uint64_t>(cube.channels());
    if (walk.offsets.size() >= channels) {
        return {cube, walk};
    }
    // OpenCV resamples every channel on its own, so resampling only the read ones gives the same values.
    cv::Mat picked(cube.rows, cube.cols, common::get_mat_datatype<C>(walk.offsets.size()));
    const cv::Mat source = cube.isContinuous() ? cube : cube.clone();
    const C* in = source.ptr<C>();
    C* out = picked.ptr<C>();
    const std::uint64_t pixels = source.total();
    for (std::uint64_t p = 0; p < pixels; ++p) {
        for (std::int32_t offset : walk.offsets) {
            in += offset;
            *out++ = *in;
        }
        in += walk.stride;
    }
    return {picked, whole_pixel_walk(walk.offsets.size())};
}

/// Resampling: the cube on the grid, only the channels `walk` reads; returns the continuous resampled image and the
/// walk over it. Without offsets nothing is resampled.
template <typename C>
std::pair<cv::Mat, ChannelWalk> resample_cube(const data::GenericData<const C>& cube, const ChannelWalk& walk,
                                              const Grid& grid, int interpolation)
{
    if (walk.offsets.empty()) {
        return {cv::Mat(), walk};
    }
    auto [picked, picked_walk] = selected_channels<C>(cube.to_mat_const(), walk);
    cv::Mat resampled(grid.size(), common::get_mat_datatype<C>(static_cast<std::uint64_t>(picked.channels())));
    cv::resize(picked, resampled, resampled.size(), 0, 0, interpolation);
    if (!resampled.isContinuous()) {
        resampled = resampled.clone();
    }
    return {resampled, picked_walk};
}

/// The output container in CUDA-optimised memory (host memory when no device is in use).
template <typename C>
std::shared_ptr<data::GenericData<C>> make_output(const Grid& grid, std::uint64_t channels)
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    return data::GenericData<C>::create(grid.rows, grid.columns, channels, args, false, data::RowColumnChannel);
}

/// The prepared pan as one-channel C times the PAN-channel factor, continuous. Never writes into the
/// caller's pan: a header on it is replaced, not converted in place.
template <typename C, typename P>
cv::Mat pan_channel(const cv::Mat& prepared)
{
    cv::Mat converted;
    prepared.convertTo(converted, common::get_mat_datatype<C>(1), pan_channel_factor<C, P>(), 0.0);
    return converted.isContinuous() ? converted : converted.clone();
}

/// The pixel pass: one pass over all pixels. `pixel(p)` gives the function that turns an element of R into the output
/// value for pixel p; with `pan_values` each pixel starts with its pan value.
template <typename C, typename PixelFn>
void fill_output(data::GenericData<C>& output, const cv::Mat& resampled, const C* pan_values, const ChannelWalk& walk,
                 PixelFn&& pixel)
{
    C* out = static_cast<C*>(output.memory()->get_mutable());
    const C* in = resampled.empty() ? nullptr : resampled.ptr<C>();
    const std::uint64_t pixels = output.getColumns() * output.getRows();
    for (std::uint64_t p = 0; p < pixels; ++p) {
        if (pan_values != nullptr) {
            *out++ = pan_values[p];
        }
        if (walk.offsets.empty()) {
            continue;
        }
        const auto value = pixel(p);
        for (std::int32_t offset : walk.offsets) {
            in += offset;
            *out++ = value(*in);
        }
        in += walk.stride;
    }
}

/// The pixel loop of the weighting algorithms: each element of R times the multiplier times the pixel's weight
/// (left out when `weights` is null), in single precision.
template <typename C>
void fill_weighted(data::GenericData<C>& output, const cv::Mat& resampled, const C* pan_values, const ChannelWalk& walk,
                   std::uint8_t multiplier, const float* weights)
{
    const auto factor = static_cast<float>(multiplier);
    fill_output<C>(output, resampled, pan_values, walk, [factor, weights](std::uint64_t p) {
        const float pixel_factor = weights != nullptr ? factor * weights[p] : factor;
        return [pixel_factor](C value) { return to_element<C>(static_cast<float>(value) * pixel_factor); };
    });
}

/// The finish: the pan result as a copy of `pan_image`, the output frozen without copy, the names.
Result finish(const std::shared_ptr<data::IGenericData>& output, const cv::Mat& pan_image, const Grid& grid,
              std::vector<std::string> names);

/// The entry of every algorithm: no cube gives the empty result; no pan, or no pan ratio image where
/// `needs_ratio`, the caller's cube; otherwise `sharp()`. A pan ratio image of several channels is refused by every
/// algorithm, also by those that do not read it.
template <typename Sharp>
Result entry(const std::vector<std::uint32_t>& wavelengths, const data::IGenericData* cube,
             const data::IGenericData* pan, const data::GenericData<const float>* pan_ratio, bool needs_ratio,
             Sharp&& sharp)
{
    if (cube == nullptr) {
        return empty_result();
    }
    if (pan == nullptr || (needs_ratio && pan_ratio == nullptr)) {
        return pass_through(cube, wavelengths);
    }
    require_single_channel(pan_ratio);
    return sharp();
}

/// What one call asks of a worker besides its images.
struct Request {
    const std::vector<std::uint32_t>& wavelengths;
    const std::string& selection;
    double scale;
    std::uint8_t multiplier;
    bool add_pan;
};

/// Above this scale the weighting algorithms apply their weights.
inline constexpr double weight_scale_floor = 0.001;

/// The worker of the weighting algorithms: every shared step, with each spectral value times the multiplier and
/// the weight of its pixel, which `weights(grid, prepared_pan)` gives as a continuous one-channel float image on
/// the grid (asked only above a scale of 0.001). Without `weights_available` the call is refused once the grid is
/// known. A new output is always made.
template <typename C, typename P, typename WeightsFn>
Result weighted_worker(const Request& request, const data::GenericData<const C>& cube,
                       const data::GenericData<const P>& pan, int interpolation, bool weights_available,
                       WeightsFn&& weights)
{
    const auto indices = parseSelection(request.selection, request.wavelengths);
    auto names = channel_names(request.wavelengths, indices, request.add_pan);
    if ((indices.empty() || request.multiplier == 0) && !request.add_pan) {
        return empty_result();
    }
    const auto walk = channel_walk(cube.getChannels(), request.wavelengths.size(), indices);
    const auto grid = output_grid(cube, pan, request.scale);
    if (!weights_available) {
        throw common::exception_invalid_argument(translate("Panchromatic image format not supported."), 1);
    }
    refuse_unsupported_u32<C>(interpolation, grid, cube, walk, request.add_pan);
    cv::Mat prepared;
    prepare_pan(grid, pan.to_mat_const(), prepared, interpolation);
    cv::Mat weight_image;
    if (request.scale > weight_scale_floor) {
        weight_image = weights(grid, prepared);
    }
    auto [resampled, read] = resample_cube<C>(cube, walk, grid, interpolation);
    auto output = make_output<C>(grid, walk.offsets.size() + (request.add_pan ? 1 : 0));
    cv::Mat pan_image = prepared;
    if (request.add_pan) {
        pan_image = pan_channel<C, P>(prepared);
    }
    fill_weighted<C>(*output, resampled, request.add_pan ? pan_image.ptr<C>() : nullptr, read, request.multiplier,
                     weight_image.empty() ? nullptr : weight_image.ptr<float>());
    return finish(output, pan_image, grid, std::move(names));
}

/// Who refuses a pan of more than one channel: the dispatch, before any step of the worker, or the worker itself
/// at its own step.
enum class PanChannels {
    refused_by_dispatch,
    refused_by_worker
};

/// The element-type dispatch: calls `worker(cube, pan)` with the frozen typed containers. Throws
/// exception_invalid_argument "Spectral image format not supported." or "Panchromatic image format not
/// supported." for inputs of any other type, and, unless the worker checks it, for a pan of more than one channel.
template <typename Worker>
Result dispatch(const data::IGenericData* cube, const data::IGenericData* pan, Worker&& worker,
                PanChannels pan_channels = PanChannels::refused_by_dispatch)
{
    const auto with_pan = [&](const auto& typed_cube) -> Result {
        if (pan_channels == PanChannels::refused_by_dispatch) {
            require_single_channel(pan);
        }
        if (const auto* p8 = dynamic_cast<const data::GenericData<const unsigned char>*>(pan)) {
            return worker(typed_cube, *p8);
        }
        if (const auto* p16 = dynamic_cast<const data::GenericData<const unsigned short>*>(pan)) {
            return worker(typed_cube, *p16);
        }
        throw common::exception_invalid_argument(translate("Panchromatic image format not supported."), 1);
    };
    if (const auto* c8 = dynamic_cast<const data::GenericData<const unsigned char>*>(cube)) {
        return with_pan(*c8);
    }
    if (const auto* c16 = dynamic_cast<const data::GenericData<const unsigned short>*>(cube)) {
        return with_pan(*c16);
    }
    if (const auto* c32 = dynamic_cast<const data::GenericData<const unsigned int>*>(cube)) {
        return with_pan(*c32);
    }
    if (const auto* cf = dynamic_cast<const data::GenericData<const float>*>(cube)) {
        return with_pan(*cf);
    }
    throw common::exception_invalid_argument(translate("Spectral image format not supported."), 1);
}

}  // namespace halvex::pansharpening::detail

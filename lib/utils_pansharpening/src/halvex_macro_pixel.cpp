#include <halvex/pansharpening/halvex_macro_pixel.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/parse_selection.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

namespace {
// At this scale or below the pan does not weight the cube.
constexpr double weight_scale_floor = 0.001;
}  // namespace

struct HalvexMacroPixel::pimpl {
    int pan_interpolation;   // the pan onto the output grid, and the macro-pixel means back onto it
    int cube_interpolation;  // the cube onto the output grid

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan, double scale,
                   std::uint8_t multiplier, bool add_pan) const
    {
        return detail::dispatch(cube, pan, nullptr, [&](const auto& typed_cube, const auto& typed_pan) {
            return sharp_full(wavelengths, selection, typed_cube, typed_pan, scale, multiplier, add_pan);
        });
    }

    /// Per output pixel: (3 x 3 Gaussian of the pan + 1) / (pan mean over its macro-pixel + 1), in pan units.
    void calculate_pan_weights(const cv::Size& cube_grid, const cv::Mat& prepared, cv::Mat& weights,
                               const detail::Grid& grid) const
    {
        cv::Mat pan;
        if (prepared.type() == CV_32FC1) {
            pan = prepared;
        } else {
            prepared.convertTo(pan, CV_32F, 1.0, 0.0);
        }
        cv::Mat means;
        cv::resize(pan, means, cube_grid, 0, 0, cv::INTER_AREA);
        cv::Mat means_on_grid;
        cv::resize(means, means_on_grid, grid.size(), 0, 0, pan_interpolation);
        cv::Mat blurred;
        cv::GaussianBlur(pan, blurred, cv::Size(3, 3), 1.0, 0.0, cv::BORDER_REFLECT_101);
        cv::divide(blurred + 1.0, means_on_grid + 1.0, weights, 1.0, CV_32F);
    }

    template <typename C, typename P>
    return_t sharp_full(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                        const data::GenericData<const C>& cube, const data::GenericData<const P>& pan, double scale,
                        std::uint8_t multiplier, bool add_pan) const
    {
        const auto indices = parseSelection(selection, wavelengths);
        auto names = detail::channel_names(wavelengths, indices, add_pan);
        if ((indices.empty() || multiplier == 0) && !add_pan) {
            return detail::empty_result();
        }
        const auto walk = detail::channel_walk(cube.getChannels(), wavelengths.size(), indices);
        const auto grid = detail::output_grid(cube, pan, scale);
        detail::refuse_unsupported_u32<C>(cube_interpolation, grid, cube, walk, add_pan);
        cv::Mat prepared;
        detail::prepare_pan(grid, pan.to_mat_const(), prepared, pan_interpolation);
        const bool weighted = scale > weight_scale_floor;
        cv::Mat weights;
        if (weighted) {
            const cv::Size cube_grid(static_cast<int>(cube.getColumns()), static_cast<int>(cube.getRows()));
            calculate_pan_weights(cube_grid, prepared, weights, grid);
        }
        auto [resampled, read] = detail::resample_cube<C>(cube, walk, grid, cube_interpolation);
        auto output = detail::make_output<C>(grid, walk.offsets.size() + (add_pan ? 1 : 0));
        cv::Mat pan_image = prepared;
        if (add_pan) {
            pan_image = detail::pan_channel<C, P>(prepared);
        }
        detail::fill_weighted<C>(*output, resampled, add_pan ? pan_image.ptr<C>() : nullptr, read, multiplier,
                                 weighted ? weights.ptr<float>() : nullptr);
        return detail::finish(output, pan_image, grid, std::move(names));
    }
};

HalvexMacroPixel::HalvexMacroPixel(int interpolation) : impl_(new pimpl{interpolation, interpolation}) {}

HalvexMacroPixel::~HalvexMacroPixel() = default;

IPanSharpeningAlgorithm::return_t HalvexMacroPixel::sharp_and_select(
    const std::vector<std::uint32_t>& wavelengths, const std::string& selection, const data::IGenericData* cube,
    const data::IGenericData* pan, const data::GenericData<const float>* pan_ratio, double scale,
    std::uint8_t multiplier, bool add_pan, double) const
{
    if (cube == nullptr) {
        return detail::empty_result();
    }
    if (pan == nullptr) {
        return detail::pass_through(cube, wavelengths);
    }
    // Not read here, but one of several channels is no pan ratio image: refused as by every algorithm.
    detail::require_single_channel(pan_ratio);
    return impl_->sharp(wavelengths, selection, cube, pan, scale, multiplier, add_pan);
}

}  // namespace halvex::pansharpening

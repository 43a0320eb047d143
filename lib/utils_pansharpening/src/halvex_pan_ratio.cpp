#include <halvex/pansharpening/halvex_pan_ratio.hpp>

#include <opencv2/core.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/parse_selection.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

namespace {
// At this scale or below the ratio does not weight the cube.
constexpr double ratio_scale_floor = 0.001;
// The pan ratio image holds 10000 times the ratio.
constexpr double ratio_unit = 0.0001;
}  // namespace

struct HalvexPanRatio::pimpl {
    int pan_interpolation;   // the pan, the ratio image and the cube alike
    int cube_interpolation;  // kept beside the pan's; not read by this algorithm

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan,
                   const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                   bool add_pan) const
    {
        return detail::dispatch(cube, pan, pan_ratio, [&](const auto& typed_cube, const auto& typed_pan) {
            return sharp_full(wavelengths, selection, typed_cube, typed_pan, pan_ratio, scale, multiplier, add_pan);
        });
    }

    template <typename C, typename P>
    return_t sharp_full(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                        const data::GenericData<const C>& cube, const data::GenericData<const P>& pan,
                        const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                        bool add_pan) const
    {
        const auto indices = parseSelection(selection, wavelengths);
        auto names = detail::channel_names(wavelengths, indices, add_pan);
        if ((indices.empty() || multiplier == 0) && !add_pan) {
            return detail::empty_result();
        }
        const auto walk = detail::channel_walk(cube.getChannels(), wavelengths.size(), indices);
        const auto grid = detail::output_grid(cube, pan, scale);
        if (pan_ratio == nullptr) {
            throw common::exception_invalid_argument(translate("Panchromatic image format not supported."), 1);
        }
        detail::refuse_unsupported_u32<C>(pan_interpolation, grid, cube, walk, add_pan);
        cv::Mat prepared;
        detail::prepare_pan(grid, pan.to_mat_const(), prepared, pan_interpolation);
        const bool weighted = scale > ratio_scale_floor;
        cv::Mat ratio;
        if (weighted) {
            cv::Mat prepared_ratio;
            detail::prepare_pan(grid, pan_ratio->to_mat_const(), prepared_ratio, pan_interpolation);
            // Into a matrix of its own: the prepared ratio may still be a header on the caller's image.
            prepared_ratio.convertTo(ratio, CV_32F, ratio_unit, 0.0);
            if (!ratio.isContinuous()) {
                ratio = ratio.clone();
            }
        }
        auto [resampled, read] = detail::resample_cube<C>(cube, walk, grid, pan_interpolation);
        auto output = detail::make_output<C>(grid, walk.offsets.size() + (add_pan ? 1 : 0));
        cv::Mat pan_image = prepared;
        if (add_pan) {
            pan_image = detail::pan_channel<C, P>(prepared);
        }
        detail::fill_weighted<C>(*output, resampled, add_pan ? pan_image.ptr<C>() : nullptr, read, multiplier,
                                 weighted ? ratio.ptr<float>() : nullptr);
        return detail::finish(output, pan_image, grid, std::move(names));
    }
};

HalvexPanRatio::HalvexPanRatio(int interpolation) : impl_(new pimpl{interpolation, interpolation}) {}

HalvexPanRatio::~HalvexPanRatio() = default;

IPanSharpeningAlgorithm::return_t HalvexPanRatio::sharp_and_select(
    const std::vector<std::uint32_t>& wavelengths, const std::string& selection, const data::IGenericData* cube,
    const data::IGenericData* pan, const data::GenericData<const float>* pan_ratio, double scale,
    std::uint8_t multiplier, bool add_pan, double) const
{
    if (cube == nullptr) {
        return detail::empty_result();
    }
    if (pan == nullptr || pan_ratio == nullptr) {
        return detail::pass_through(cube, wavelengths);
    }
    return impl_->sharp(wavelengths, selection, cube, pan, pan_ratio, scale, multiplier, add_pan);
}

}  // namespace halvex::pansharpening

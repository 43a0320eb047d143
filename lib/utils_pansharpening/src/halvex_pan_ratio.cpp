/*
 * Sharpens a cube with per-pixel weights taken from a supplied ratio image instead of deriving
 * them from the pan. After detail::entry has dealt with missing images, the element types are
 * resolved and detail::weighted_worker runs the shared steps, calling back for the ratio on the
 * output grid. The pan still determines the grid and supplies the returned pan image and the
 * optional PAN channel, but it has no influence on the weights.
 */
#include <halvex/pansharpening/halvex_pan_ratio.hpp>

#include <opencv2/core.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

namespace {
// The pan ratio image holds 10000 times the ratio.
constexpr double ratio_unit = 0.0001;
}  // namespace

struct HalvexPanRatio::pimpl {
    int interpolation;  // the pan, the ratio image and the cube alike

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan,
                   const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                   bool add_pan) const
    {
        const detail::Request request{wavelengths, selection, scale, multiplier, add_pan};
        return detail::dispatch(cube, pan, [&](const auto& typed_cube, const auto& typed_pan) {
            return sharp_full(request, typed_cube, typed_pan, pan_ratio);
        });
    }

    /// The ratio on the grid, scaled back to a plain ratio.
    cv::Mat scaled_ratio(const detail::Grid& grid, const data::GenericData<const float>& pan_ratio) const
    {
        cv::Mat prepared;
        // The ratio image may have any size of its own; it is resampled here with the same
        // interpolation as the pan.
        detail::prepare_pan(grid, pan_ratio.to_mat_const(), prepared, interpolation);
        // Into a matrix of its own: the prepared ratio may still be a header on the caller's image.
        cv::Mat ratio;
        // A stored 12000 becomes 1.2, so a cube value of 500 with multiplier 2 ends up as 1200.
        prepared.convertTo(ratio, CV_32F, ratio_unit, 0.0);
        // The pixel loop reads the weights as one flat array indexed by pixel number, which row
        // padding would shift.
        return ratio.isContinuous() ? ratio : ratio.clone();
    }

    template <typename C, typename P>
    return_t sharp_full(const detail::Request& request, const data::GenericData<const C>& cube,
                        const data::GenericData<const P>& pan, const data::GenericData<const float>* pan_ratio) const
    {
        // The worker throws before it calls back when the ratio is reported unavailable, so the
        // dereference in the callback does not meet a null pointer.
        return detail::weighted_worker<C, P>(
            request, cube, pan, interpolation, pan_ratio != nullptr,
            [&](const detail::Grid& grid, const cv::Mat&) { return scaled_ratio(grid, *pan_ratio); });
    }
};

HalvexPanRatio::HalvexPanRatio(int interpolation) : impl_(new pimpl{interpolation})
{
}

HalvexPanRatio::~HalvexPanRatio() = default;

IPanSharpeningAlgorithm::return_t
HalvexPanRatio::sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                                 const data::IGenericData* cube, const data::IGenericData* pan,
                                 const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                                 bool add_pan, double) const
{
    // The ratio is required here: without it the caller's cube comes back with neither selection
    // nor multiplier applied.
    return detail::entry(wavelengths, cube, pan, pan_ratio, true, [&] {
        return impl_->sharp(wavelengths, selection, cube, pan, pan_ratio, scale, multiplier, add_pan);
    });
}

}  // namespace halvex::pansharpening

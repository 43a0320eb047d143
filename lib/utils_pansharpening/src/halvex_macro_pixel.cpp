/*
 * Sharpens a cube by multiplying every spectral value with the local contrast of the pan: the
 * lightly blurred pan against its mean over the surrounding macro-pixel. A call passes
 * detail::entry, which settles the missing-image cases, then pimpl::sharp resolves the element
 * types and sharp_full hands the images to detail::weighted_worker. This code supplies just the
 * weight computation, as a callback that the worker runs once the output grid and the pan on it
 * are known. The interpolation code is the sole state kept between calls.
 */
#include <halvex/pansharpening/halvex_macro_pixel.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

struct HalvexMacroPixel::pimpl {
    int interpolation;  // the pan and the cube onto the output grid, and the macro-pixel means back onto it

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan, double scale, std::uint8_t multiplier,
                   bool add_pan) const
    {
        const detail::Request request{wavelengths, selection, scale, multiplier, add_pan};
        return detail::dispatch(cube, pan, [&](const auto& typed_cube, const auto& typed_pan) {
            return sharp_full(request, typed_cube, typed_pan);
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
            // The factor 1.0 keeps the pan's own counts, so the 1 added below weighs more against
            // an 8-bit pan than against a 16-bit one.
            prepared.convertTo(pan, CV_32F, 1.0, 0.0);
        }
        cv::Mat means;
        // Area interpolation averages the pan pixels under each cube pixel: a 400 x 400 grid over
        // a 100 x 100 cube gives means of 4 x 4 blocks. The grid is never coarser than the cube's,
        // so this does not enlarge.
        cv::resize(pan, means, cube_grid, 0, 0, cv::INTER_AREA);
        cv::Mat means_on_grid;
        // The means must return to the grid's size, as the division below works element by
        // element.
        cv::resize(means, means_on_grid, grid.size(), 0, 0, interpolation);
        cv::Mat blurred;
        cv::GaussianBlur(pan, blurred, cv::Size(3, 3), 1.0, 0.0, cv::BORDER_REFLECT_101);
        // The added 1 keeps the quotient defined in black areas, where 1 / 1 leaves the spectrum
        // unchanged. A blurred value of 119 over a mean of 99 gives 120 / 100 = 1.2.
        cv::divide(blurred + 1.0, means_on_grid + 1.0, weights, 1.0, CV_32F);
    }

    template <typename C, typename P>
    return_t sharp_full(const detail::Request& request, const data::GenericData<const C>& cube,
                        const data::GenericData<const P>& pan) const
    {
        const cv::Size cube_grid(static_cast<int>(cube.getColumns()), static_cast<int>(cube.getRows()));
        // Weights are declared available unconditionally because they need nothing but the pan.
        return detail::weighted_worker<C, P>(request, cube, pan, interpolation, true,
                                             [&](const detail::Grid& grid, const cv::Mat& prepared) {
                                                 cv::Mat weights;
                                                 calculate_pan_weights(cube_grid, prepared, weights, grid);
                                                 return weights;
                                             });
    }
};

HalvexMacroPixel::HalvexMacroPixel(int interpolation) : impl_(new pimpl{interpolation})
{
}

HalvexMacroPixel::~HalvexMacroPixel() = default;

IPanSharpeningAlgorithm::return_t
HalvexMacroPixel::sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                                   const data::IGenericData* cube, const data::IGenericData* pan,
                                   const data::GenericData<const float>* pan_ratio, double scale,
                                   std::uint8_t multiplier, bool add_pan, double) const
{
    return detail::entry(wavelengths, cube, pan, pan_ratio, false,
                         [&] { return impl_->sharp(wavelengths, selection, cube, pan, scale, multiplier, add_pan); });
}

}  // namespace halvex::pansharpening

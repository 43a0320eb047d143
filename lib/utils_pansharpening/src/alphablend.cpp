/*
 * Mixes a one- or three-channel view with the pan as view × multiplier × (1 − weight) + pan ×
 * weight, after bringing both onto the output grid. sharp_and_select goes through the shared entry
 * step to sharp, which resolves the element types, and then to sharp_full, which checks the input
 * and does the work. Calls share only the interpolation code, which is fixed at construction.
 */
#include <halvex/pansharpening/alphablend.hpp>

#include <opencv2/core.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/parse_selection.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

namespace {
// At this scale or below the pan is not blended in.
constexpr double blend_scale_floor = 0.0001;
}  // namespace

struct Alphablend::pimpl {
    int interpolation;  // the pan and the view alike

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan, double scale, std::uint8_t multiplier,
                   bool add_pan, double opacity) const
    {
        // The blend refuses a multi-channel pan only after its own checks of the selection and the view.
        return detail::dispatch(
            cube, pan,
            [&](const auto& typed_cube, const auto& typed_pan) {
                // dispatch turns the untyped items into typed ones and calls this, so one body
                // serves each supported pair of element types.
                return sharp_full(wavelengths, selection, typed_cube, typed_pan, scale, multiplier, add_pan, opacity);
            },
            detail::PanChannels::refused_by_worker);
    }

    template <typename C, typename P>
    return_t sharp_full(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                        const data::GenericData<const C>& cube, const data::GenericData<const P>& pan, double scale,
                        std::uint8_t multiplier, bool add_pan, double opacity) const
    {
        // The opacity is not clamped: above 1 it extrapolates away from the view.
        float pan_weight = 0.0F;
        float cube_weight = 1.0F;
        // With opacity 0.25, a view value of 100 and a pan value of 200 give 75 + 50 = 125. With
        // opacity 1.5 the view's weight is −0.5, giving −50 + 300 = 250.
        if (scale > blend_scale_floor) {
            pan_weight = static_cast<float>(opacity);
            cube_weight = 1.0F - pan_weight;
        }
        // Parsed before the other checks, so a selection that cannot be parsed is reported ahead
        // of an unsuitable view.
        const auto indices = parseSelection(selection, wavelengths);
        if (cube.getChannels() != 3 && cube.getChannels() != 1) {
            throw common::exception_invalid_argument(
                translate("Alphablend pansharpening mode is only applicable to mono or RGB images!"), 1);
        }
        if (add_pan) {
            throw common::exception_invalid_argument(
                translate("Cannot use Alphablend pansharpening mode with adding PAN image to cube!"), 1);
        }
        auto names = detail::channel_names(wavelengths, indices, false);
        // Comes after the view and add_pan checks, so those still throw when nothing is selected.
        // It comes before the pan's channel check, so a multi-channel pan is not refused in that
        // case.
        if (indices.empty() || multiplier == 0) {
            return detail::empty_result();
        }
        const auto walk = detail::channel_walk(cube.getChannels(), wavelengths.size(), indices);
        const auto grid = detail::output_grid(cube, pan, scale);
        detail::require_single_channel(&pan);
        // The pan always becomes C, which an unsigned 32-bit result cannot carry.
        detail::refuse_unsupported_u32<C>(interpolation, grid, cube, walk, true);
        cv::Mat resized_pan;
        detail::prepare_pan(grid, pan.to_mat_const(), resized_pan, interpolation);
        auto [resampled, read] = detail::resample_cube<C>(cube, walk, grid, interpolation);
        // Scales the view only, before the blend. Integer elements saturate here: a uint8 value of
        // 200 times 2 becomes 255, not 400, and the weights then apply to 255.
        if (multiplier != 1) {
            resampled.convertTo(resampled, resampled.type(), static_cast<double>(multiplier), 0.0);
        }
        auto output = detail::make_output<C>(grid, walk.offsets.size());
        const cv::Mat pan_image = detail::pan_channel<C, P>(resized_pan);
        // Pixels are addressed by one running index, which needs the rows of pan_image to follow
        // each other without gaps.
        const C* pan_values = pan_image.ptr<C>();
        // The outer function works out the pan's share for a pixel, and the one it returns adds
        // that share to a view value. The captures copy the pointer and not the pixels, so
        // pan_image has to stay alive until the fill is done.
        detail::fill_output<C>(*output, resampled, nullptr, read, [=](std::uint64_t p) {
            const float pan_term = static_cast<float>(pan_values[p]) * pan_weight;
            return [=](C value) { return detail::to_element<C>(static_cast<float>(value) * cube_weight + pan_term); };
        });
        return detail::finish(output, pan_image, grid, std::move(names));
    }
};

Alphablend::Alphablend(int interpolation) : impl_(new pimpl{interpolation})
{
}

// Defined here because destroying the unique_ptr needs the complete pimpl type, which the header
// only declares.
Alphablend::~Alphablend() = default;

IPanSharpeningAlgorithm::return_t
Alphablend::sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                             const data::IGenericData* cube, const data::IGenericData* pan,
                             const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                             bool add_pan, double opacity) const
{
    // pan_ratio goes to the entry step only and has no part in the blend.
    return detail::entry(wavelengths, cube, pan, pan_ratio, false, [&] {
        return impl_->sharp(wavelengths, selection, cube, pan, scale, multiplier, add_pan, opacity);
    });
}

}  // namespace halvex::pansharpening

/*
 * Selects, resamples and scales channels without weighting them by the pan. If grid and selection
 * leave the cube as it is and no PAN channel is wanted, the caller's own cube is returned;
 * otherwise a new container is filled from the resampled channels, with PAN first when requested.
 * The steps come from the shared detail functions, but they are composed here because the
 * unchanged case must leave before any output is made. In both cases the pan is returned on the
 * output grid.
 */
#include <halvex/pansharpening/noop.hpp>

#include <opencv2/core.hpp>

#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/parse_selection.hpp>

#include "sharpening_steps.hpp"

namespace halvex::pansharpening {

struct Noop::pimpl {
    int interpolation;  // the pan and the cube alike

    return_t sharp(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                   const data::IGenericData* cube, const data::IGenericData* pan, double scale, std::uint8_t multiplier,
                   bool add_pan) const
    {
        return detail::dispatch(cube, pan, [&](const auto& typed_cube, const auto& typed_pan) {
            return sharp_full(wavelengths, selection, typed_cube, typed_pan, scale, multiplier, add_pan);
        });
    }

    template <typename C, typename P>
    return_t sharp_full(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                        const data::GenericData<const C>& cube, const data::GenericData<const P>& pan, double scale,
                        std::uint8_t multiplier, bool add_pan) const
    {
        const auto indices = parseSelection(selection, wavelengths);
        auto names = detail::channel_names(wavelengths, indices, add_pan);
        // With a PAN channel requested the call goes on even without spectral channels, or with a
        // multiplier of 0.
        if ((indices.empty() || multiplier == 0) && !add_pan) {
            return detail::empty_result();
        }
        const auto walk = detail::channel_walk(cube.getChannels(), wavelengths.size(), indices);
        const auto grid = detail::output_grid(cube, pan, scale);
        // The indices are sorted and unique, so as many indices as wavelengths means every channel
        // in its original order.
        const bool unchanged = grid.columns == cube.getColumns() && grid.rows == cube.getRows() &&
                               indices.size() == wavelengths.size() && !add_pan;
        // An untouched cube is neither resampled nor joined by a converted pan, so the limits on
        // unsigned 32-bit data do not concern it.
        if (!unchanged) {
            detail::refuse_unsupported_u32<C>(interpolation, grid, cube, walk, add_pan);
        }
        cv::Mat prepared;
        detail::prepare_pan(grid, pan.to_mat_const(), prepared, interpolation);
        if (unchanged) {
            // The caller's cube comes back untouched, the multiplier not applied.
            std::shared_ptr<const data::IGenericData> pan_owner = data::genericdata_from_mat(prepared, false);
            // The null cube owner marks a borrowed pointer: the caller must keep the cube alive as
            // long as the result is used. The pan is owned by the result.
            return return_t(&cube, pan_owner.get(), grid.pan_factor, grid.pan_reduction, nullptr, pan_owner,
                            std::move(names));
        }
        auto [resampled, read] = detail::resample_cube<C>(cube, walk, grid, interpolation);
        // The image is empty when PAN is the only output channel. Scaling in place cannot reach
        // the caller's cube, as the resampled image has its own pixels. Values saturate: in an
        // 8-bit cube 100 times 3 is stored as 255.
        if (multiplier != 1 && !resampled.empty()) {
            resampled.convertTo(resampled, resampled.type(), static_cast<double>(multiplier), 0.0);
        }
        // The walk gives the channel count, not the index list, because a cube with fewer channels
        // than wavelengths is read whole. Three offsets plus PAN make four channels.
        auto output = detail::make_output<C>(grid, walk.offsets.size() + (add_pan ? 1 : 0));
        cv::Mat pan_image = prepared;
        if (add_pan) {
            // The converted pan also becomes the returned pan image, in the cube's element type:
            // with a 16-bit cube an 8-bit 200 turns into 200 * 256 = 51200.
            pan_image = detail::pan_channel<C, P>(prepared);
        }
        // The per-pixel function passes values through, since the multiplier is already in the
        // resampled image. The pan pointer is raw, so pan_image has to outlive this call.
        detail::fill_output<C>(*output, resampled, add_pan ? pan_image.ptr<C>() : nullptr, read,
                               [](std::uint64_t) { return [](C value) { return value; }; });
        return detail::finish(output, pan_image, grid, std::move(names));
    }
};

Noop::Noop(int interpolation) : impl_(new pimpl{interpolation})
{
}

Noop::~Noop() = default;

IPanSharpeningAlgorithm::return_t Noop::sharp_and_select(const std::vector<std::uint32_t>& wavelengths,
                                                         const std::string& selection, const data::IGenericData* cube,
                                                         const data::IGenericData* pan,
                                                         const data::GenericData<const float>* pan_ratio, double scale,
                                                         std::uint8_t multiplier, bool add_pan, double) const
{
    return detail::entry(wavelengths, cube, pan, pan_ratio, false,
                         [&] { return impl_->sharp(wavelengths, selection, cube, pan, scale, multiplier, add_pan); });
}

}  // namespace halvex::pansharpening

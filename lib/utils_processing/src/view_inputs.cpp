/*
 * Looks up the cube, pan and pan ratio among a measurement's items and, on request, fuses cube and
 * pan into a new cube. Missing items and items of another type become null pointers instead of
 * errors, so callers must test the fields before use. pre_pan_sharpened builds on a ViewInputs
 * whose cube has been found.
 */
#include "view_inputs.hpp"

#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data.hpp>

namespace halvex::processing::detail {

std::shared_ptr<const data::IData> first_item_element(const data::Measurement::data_map_t& items,
                                                      const std::string& name)
{
    const auto found = items.find(name);
    if (found == items.end() || found->second.empty()) {
        return nullptr;
    }
    return found->second.front();
}

ViewInputs view_inputs(const data::Measurement::data_map_t& items, bool preview_as_pan)
{
    ViewInputs inputs;
    inputs.cube_item = first_item_element(items, data::literals::cube_name);
    // The cast of a missing item is null too, so `cube` keeps its null default in both cases.
    if (const auto* proc = dynamic_cast<const data::IProcData*>(inputs.cube_item.get())) {
        inputs.cube = proc->get_const_cube();
    }
    auto pan = first_item_element(items, data::literals::pan_name);
    // Only an absent element triggers the fallback. A pan element of another type is not replaced
    // by the preview; the cast below turns it into null.
    if (!pan && preview_as_pan) {
        pan = first_item_element(items, data::literals::preview_name);
    }
    inputs.pan = std::dynamic_pointer_cast<const data::IGenericData>(pan);
    inputs.pan_ratio = std::dynamic_pointer_cast<const data::GenericData<const float>>(
        first_item_element(items, data::literals::pan_ratio_name));
    return inputs;
}

std::vector<std::uint32_t> wavelengths_of(const data::Cube& cube)
{
    return cube.wavelengths_nm() ? *cube.wavelengths_nm() : std::vector<std::uint32_t>{};
}

std::shared_ptr<const data::Cube> pre_pan_sharpened(const pansharpening::IPanSharpeningAlgorithm& algorithm,
                                                    const ViewInputs& inputs, double scale, std::uint8_t multiplier,
                                                    bool add_pan, double opacity)
{
    // Dereferenced without a test: the caller must have ruled out a null cube.
    const data::Cube& cube = *inputs.cube;
    // Asks for "all" instead of the user's channel selection, because the new cube takes over the
    // full wavelength list and its channels have to match it.
    auto result = algorithm.sharp_and_select(wavelengths_of(cube), "all", cube.data().get(), inputs.pan.get(),
                                             inputs.pan_ratio.get(), scale, multiplier, add_pan, opacity);
    // An empty owner means that no new image was made.
    if (!result.cube_owner) {
        log_debug("pre pansharpen was active but did not do anything");
        // Aliases the cube item, which owns the cube.
        return std::shared_ptr<const data::Cube>(inputs.cube_item, inputs.cube);
    }
    // The fused image moves into the new cube, while the wavelengths are copied, so the result
    // does not depend on the measurement's list.
    return std::make_shared<const data::Cube>(std::move(result.cube_owner),
                                              std::make_shared<const std::vector<std::uint32_t>>(wavelengths_of(cube)),
                                              cube.capture_mode(), cube.bit_depth());
}

}  // namespace halvex::processing::detail

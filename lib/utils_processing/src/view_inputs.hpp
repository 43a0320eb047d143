#pragma once
// What the viewer and the view exporter take from a measurement before a plug-in sees it: the cube, the pan and
// the pan ratio, and the cube pan-sharpened on request.
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/data/fwd.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>

namespace halvex::processing::detail {

/// The first element of a non-empty item `name`, or null.
std::shared_ptr<const data::IData> first_item_element(const data::Measurement::data_map_t& items,
                                                      const std::string& name);

struct ViewInputs {
    std::shared_ptr<const data::IData> cube_item;  ///< keeps `cube` alive
    const data::Cube* cube = nullptr;              ///< null when "cube" is missing, empty or no processed data
    std::shared_ptr<const data::IGenericData> pan;
    std::shared_ptr<const data::GenericData<const float>> pan_ratio;
};

/// The inputs found in `items`. With `preview_as_pan`, a missing or empty "pan" item gives way to "preview".
ViewInputs view_inputs(const data::Measurement::data_map_t& items, bool preview_as_pan);

/// The cube's wavelengths, empty when it has none.
std::vector<std::uint32_t> wavelengths_of(const data::Cube& cube);

/// The cube the plug-in evaluates when the cube is to be pan-sharpened first: a new cube of the fused image with
/// the measurement cube's wavelengths and attributes, or the measurement cube itself when nothing was fused.
std::shared_ptr<const data::Cube> pre_pan_sharpened(const pansharpening::IPanSharpeningAlgorithm& algorithm,
                                                    const ViewInputs& inputs, double scale, std::uint8_t multiplier,
                                                    bool add_pan, double opacity);

}  // namespace halvex::processing::detail

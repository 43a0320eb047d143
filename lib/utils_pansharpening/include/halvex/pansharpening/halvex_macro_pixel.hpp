#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>

namespace halvex::pansharpening {

/// Weights each output pixel by the smoothed pan over the pan's mean across the cube pixel it lies in.
/// Immutable after construction.
class HALVEX_EXPORT HalvexMacroPixel : public IPanSharpeningAlgorithm {
public:
    /// `interpolation` is an OpenCV interpolation code, as the factory maps it.
    explicit HalvexMacroPixel(int interpolation);
    ~HalvexMacroPixel() override;
    HalvexMacroPixel(const HalvexMacroPixel&) = delete;
    HalvexMacroPixel& operator=(const HalvexMacroPixel&) = delete;

    return_t sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                              const data::IGenericData* cube, const data::IGenericData* pan,
                              const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                              bool add_pan, double opacity) const override;

private:
    struct pimpl;
    std::unique_ptr<const pimpl> impl_;
};

}  // namespace halvex::pansharpening

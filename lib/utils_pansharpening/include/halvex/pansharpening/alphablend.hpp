#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>

namespace halvex::pansharpening {

/// Blends a mono or RGB view, on the output grid, with the pan by the blend opacity.
/// Immutable after construction.
class HALVEX_EXPORT Alphablend : public IPanSharpeningAlgorithm {
public:
    /// `interpolation` is an OpenCV interpolation code, as the factory maps it.
    explicit Alphablend(int interpolation);
    ~Alphablend() override;
    Alphablend(const Alphablend&) = delete;
    Alphablend& operator=(const Alphablend&) = delete;

    return_t sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                              const data::IGenericData* cube, const data::IGenericData* pan,
                              const data::GenericData<const float>* pan_ratio, double scale, std::uint8_t multiplier,
                              bool add_pan, double opacity) const override;

private:
    struct pimpl;
    std::unique_ptr<const pimpl> impl_;
};

}  // namespace halvex::pansharpening

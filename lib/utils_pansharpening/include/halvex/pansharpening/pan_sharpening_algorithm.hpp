#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::pansharpening {

/// Fuses a cube, or a rendered 1- or 3-channel view, with the pan image on the pan's finer grid. Implementations
/// are immutable after construction, so one object may serve concurrent calls.
class HALVEX_EXPORT IPanSharpeningAlgorithm {
public:
    /// The outcome of one call. `cube_owner` is empty when `cube` is the caller's own cube (or null): callers test
    /// it to learn whether the call made new data.
    struct HALVEX_EXPORT return_t {
        return_t(const data::IGenericData* cube, const data::IGenericData* pan, double pan_factor, double pan_reduction,
                 std::shared_ptr<const data::IGenericData> cube_owner,
                 std::shared_ptr<const data::IGenericData> pan_owner, std::vector<std::string> channel_names);

        const data::IGenericData* cube;  ///< a new frozen output, the caller's cube, or null
        const data::IGenericData* pan;   ///< the pan on the output grid, or null
        double pan_factor;               ///< output columns / input cube columns
        double pan_reduction;            ///< pan columns / output columns
        std::shared_ptr<const data::IGenericData> cube_owner;
        std::shared_ptr<const data::IGenericData> pan_owner;
        std::vector<std::string> channel_names;  ///< "PAN" for a leading pan channel, else e.g. "550nm"
    };

    virtual ~IPanSharpeningAlgorithm();

    /// Brings the channels picked by `selection` (wavelengths in nm, see parseSelection) onto the grid of `pan`
    /// reduced by `scale`, times `multiplier`, with the pan as first channel when `add_pan` is set. The cube must
    /// be a frozen GenericData of uint8, uint16, uint32 or float, the pan a frozen one-channel uint8 or uint16
    /// item, `pan_ratio` (read by HalvexPanRatio only) a one-channel float item; `opacity` is read by Alphablend
    /// only. No cube gives an empty result; no pan gives the caller's cube with one name per wavelength. Throws
    /// exception_invalid_argument for inputs of other formats or shapes; nothing is caught inside.
    virtual return_t sharp_and_select(const std::vector<std::uint32_t>& wavelengths, const std::string& selection,
                                      const data::IGenericData* cube, const data::IGenericData* pan,
                                      const data::GenericData<const float>* pan_ratio, double scale,
                                      std::uint8_t multiplier, bool add_pan, double opacity) const = 0;
};

}  // namespace halvex::pansharpening

#pragma once
#include <cstdint>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>

namespace halvex::pansharpening {

/// Makes the pan-sharpening algorithms. Stateless.
class HALVEX_EXPORT PanSharpeningAlgorithmFactory {
public:
    /// The algorithms; the numbers are those of the export and viewer settings.
    enum class Algorithm : std::uint8_t {
        Noop = 0,              ///< resampling only
        HalvexMacroPixel = 1,  ///< weights from the pan over each macro-pixel
        HalvexPanRatio = 2,    ///< weights from the pan ratio image
        Alphablend = 3,        ///< blend of a mono or RGB view with the pan
    };
    /// The resampling of the pan and the cube; the numbers are those of the export and viewer settings.
    enum class InterpolationType : std::uint8_t {
        Nearest = 0,  ///< INTER_NEAREST
        Linear = 1,   ///< INTER_LINEAR_EXACT, bit-exact
        Cubic = 2,    ///< INTER_CUBIC
        Lanczos = 3,  ///< INTER_LANCZOS4
    };

    /// A new algorithm. Throws exception_invalid_argument "Unkown interpolation type." for an interpolation
    /// above 3 (tested first), then "Unkown algorithm." for an algorithm above 3.
    static std::shared_ptr<IPanSharpeningAlgorithm> generate(Algorithm algorithm, InterpolationType interpolation);
};

}  // namespace halvex::pansharpening

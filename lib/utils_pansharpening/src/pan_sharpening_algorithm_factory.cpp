/*
 * Turns an algorithm choice and an interpolation choice into a ready algorithm object. The
 * interpolation is checked and translated to OpenCV's code first, so the algorithms receive that
 * code and know nothing of the enumeration.
 */
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>

#include <array>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/pansharpening/alphablend.hpp>
#include <halvex/pansharpening/halvex_macro_pixel.hpp>
#include <halvex/pansharpening/halvex_pan_ratio.hpp>
#include <halvex/pansharpening/noop.hpp>

namespace halvex::pansharpening {

namespace {
// By InterpolationType value; linear is OpenCV's bit-exact variant.
constexpr std::array<int, 4> opencv_interpolation{cv::INTER_NEAREST, cv::INTER_LINEAR_EXACT, cv::INTER_CUBIC,
                                                  cv::INTER_LANCZOS4};
}  // namespace

std::shared_ptr<IPanSharpeningAlgorithm> PanSharpeningAlgorithmFactory::generate(Algorithm algorithm,
                                                                                 InterpolationType interpolation)
{
    const auto type = static_cast<std::size_t>(interpolation);
    // The unsigned conversion lets one upper bound catch negative values too. Value 3 is the last
    // accepted and yields Lanczos; a new type needs its table entry at the matching position.
    if (type >= opencv_interpolation.size()) {
        throw common::exception_invalid_argument(translate("Unkown interpolation type."), 1);
    }
    const int code = opencv_interpolation[type];
    switch (algorithm) {
    case Algorithm::Noop: return std::make_shared<Noop>(code);
    case Algorithm::HalvexMacroPixel: return std::make_shared<HalvexMacroPixel>(code);
    case Algorithm::HalvexPanRatio: return std::make_shared<HalvexPanRatio>(code);
    case Algorithm::Alphablend: return std::make_shared<Alphablend>(code);
    }
    // Reached when the value matches no case; a new enumerator without its own case ends here as
    // well.
    throw common::exception_invalid_argument(translate("Unkown algorithm."), 1);
}

}  // namespace halvex::pansharpening

/*
 * Turns a raw cube into reflectance on the host, pixel by pixel and in place, and merges the
 * references' saturation flags into the cube's info image. For each pixel the flags are gathered
 * first, then its channels go either through the AVX2 routine or through a scalar loop with the
 * same arithmetic, and the flags are written back last. Because the cube is overwritten, a second
 * call on it would treat reflectance as counts. Two settings, the integration-time correction and
 * the underflow tolerance, steer the arithmetic.
 */
#include "reflectance_calculus.hpp"

#include <cstdint>

#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "kernels/reference_arithmetic.hpp"
#include "reflectance_avx2.hpp"

namespace halvex::mods::delvane {
namespace {
namespace k = ::halvex::cuda::delvane::kernels;

bool read_correction()
{
    // The second argument is the fallback, so the correction is off unless the settings turn it
    // on.
    return common::settings_file::instance("").get("correct_ref_integration_time", false);
}

// Reads the number from the `value` attribute of the settings node, with 5 counts as the fallback.
int read_tolerance()
{
    const auto node = common::settings_file::instance("").get_property("dark_underflow_tolerance_counts");
    return common::pugixml::evaluate_attribute<int>(node.node().attribute("value"), 5);
}
}  // namespace

template <typename D, typename W, typename WD>
void reflectance_calculus_generic(const unsigned long size[3], cv::Mat& info, cv::Mat& dark_info, cv::Mat white_info,
                                  cv::Mat& white_dark_info, unsigned short* cube, const D* dark, const W* white,
                                  const WD* white_dark, double dark_ratio, double white_ratio, double white_dark_ratio)
{
    // Function statics exist once per combination of D, W and WD, and each is read on that
    // combination's first call. Later changes to the settings have no effect on a combination that
    // has already run.
    static const bool correct = read_correction();
    static const int tolerance = read_tolerance();
    const unsigned long columns = size[0];
    const unsigned long rows = size[1];
    const unsigned long channels = size[2];
    // Single precision, as on the device.
    const auto rd = static_cast<float>(dark_ratio);
    const auto rw = static_cast<float>(white_ratio);
    const auto rwd = static_cast<float>(white_dark_ratio);
    const std::uint16_t dark_bit = white_dark != nullptr ? k::dark_flag : k::dark_flag | k::white_dark_flag;
    // The AVX2 routine starts from `channels - 8`, so cubes with fewer channels must take the
    // scalar loop.
    const bool vector = channels >= 8 && detail::reflectance_avx2_available();
    const detail::ReflectanceTerms terms{rd, rw, rwd, correct, tolerance};
    for (unsigned long y = 0; y < rows; ++y) {
        auto* info_row = info.ptr<std::uint16_t>(static_cast<int>(y));
        const auto* dark_row = dark_info.ptr<std::uint16_t>(static_cast<int>(y));
        const auto* white_row = white_info.ptr<std::uint16_t>(static_cast<int>(y));
        // The info image of the white's dark is touched only if that cube exists, so it may be
        // empty otherwise.
        const auto* white_dark_row = white_dark != nullptr ? white_dark_info.ptr<std::uint16_t>(static_cast<int>(y))
                                                           : nullptr;
        for (unsigned long x = 0; x < columns; ++x) {
            // The pixel's existing flags are kept and bits are only added. Saturation found in a
            // reference is moved to the bit that names that reference, so its origin stays
            // visible.
            auto flags = static_cast<unsigned short>(info_row[x] | k::moved_saturation(dark_row[x], dark_bit) |
                                                     k::moved_saturation(white_row[x], k::white_flag));
            if (white_dark_row != nullptr)
                flags |= k::moved_saturation(white_dark_row[x], k::white_dark_flag);
            // All channels of a pixel lie next to each other. With 640 columns and 100 channels,
            // the pixel at y = 2, x = 3 starts at (2 * 640 + 3) * 100 = 128300.
            const unsigned long first = (y * columns + x) * channels;
            if (vector) {
                // The cube and all references are advanced by the same offset; a null white's dark
                // must stay null, since adding an offset would hide it from the routine's null
                // test.
                flags |= detail::reflectance_run_avx2(cube + first, dark + first, white + first,
                                                      white_dark != nullptr ? white_dark + first : nullptr, channels,
                                                      terms);
                info_row[x] = flags;
                continue;
            }
            for (unsigned long i = first; i < first + channels; ++i) {
                // The dark is brought to the 12-bit scale before the ratio is applied, in the same
                // order as in the AVX2 routine; changing one route alone would make results depend
                // on the processor.
                const int dk = k::reference_counts(static_cast<int>(dark[i]) * k::scale_of<D>(), rd, correct);
                int w = 1;  // without a white's dark the denominator is 1
                int wd = 0;
                // Without a white's dark the white's values are ignored too. The result is then
                // 10000 times the dark-corrected signal: a difference of 3 gives 30000, and 7
                // would give 70000 and is clamped to 65535.
                if (white_dark != nullptr) {
                    w = static_cast<int>(white[i]) * k::scale_of<W>();
                    wd = k::reference_counts(static_cast<int>(white_dark[i]) * k::scale_of<WD>(), rwd, correct);
                }
                // Reads the count and replaces it with its reflectance, while `flags` collects the
                // bits of all channels of this pixel.
                cube[i] = k::reflectance(cube[i], dk, w, wd, rw, correct, tolerance, flags);
            }
            info_row[x] = flags;
        }
    }
}

// These combinations must match those instantiated for the AVX2 routine, because each one here
// refers to its counterpart there.
#define HALVEX_REFLECTANCE_FOR(D, W, WD)                                                                               \
    template void reflectance_calculus_generic<D, W, WD>(const unsigned long[3], cv::Mat&, cv::Mat&, cv::Mat,          \
                                                         cv::Mat&, unsigned short*, const D*, const W*, const WD*,     \
                                                         double, double, double);
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned short, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned char, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned char, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned short, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned short, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned char, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned char, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned short, unsigned char)
#undef HALVEX_REFLECTANCE_FOR

void Delvane1::reflectance_calculus_u16(const unsigned long size[3], cv::Mat& info, cv::Mat& dark_info,
                                        cv::Mat white_info, cv::Mat& white_dark_info, unsigned short* cube,
                                        const unsigned short* dark, const unsigned short* white,
                                        const unsigned short* white_dark, double dark_ratio, double white_ratio,
                                        double white_dark_ratio)
{
    // All three element types are deduced as 16-bit from the pointer types, so a null `white_dark`
    // works here too. Moving `white_info` passes on the image header without another reference
    // count.
    reflectance_calculus_generic(size, info, dark_info, std::move(white_info), white_dark_info, cube, dark, white,
                                 white_dark, dark_ratio, white_ratio, white_dark_ratio);
}
}  // namespace halvex::mods::delvane

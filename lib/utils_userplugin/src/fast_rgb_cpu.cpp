/*
 * Computes a byte RGB picture from a float cube in two passes: it averages a window of bands for
 * each colour into a float image, then scales that image by one common factor. The factor depends
 * on the brightest value, so the second pass cannot start earlier.
 */
#include "fast_rgb_cpu.hpp"

#include <cstdint>

#include <opencv2/core.hpp>

namespace halvex::userplugin {
void fast_rgb_on_cpu(const data::GenericData<float>& input, data::GenericData<unsigned char>& result,
                     const unsigned int* table, bool normalization)
{
    const auto* in = static_cast<const float*>(input.get_const_anonymous());
    const std::uint64_t bands = input.getChannels();
    cv::Mat colours(static_cast<int>(result.getRows()), static_cast<int>(result.getColumns()), CV_32FC3);
    auto* f = colours.ptr<float>();
    const std::uint64_t pixels = result.getColumns() * result.getRows();
    for (std::uint64_t p = 0; p < pixels; ++p) {
        // The bands of one pixel lie next to each other, so pixel p starts at p * bands.
        const float* spectrum = in + p * bands;
        for (int c = 0; c < 3; ++c) {
            const unsigned int lo = table[2 * c];
            const unsigned int hi = table[2 * c + 1];
            float value = 0.0F;
            if (lo <= hi && hi < bands) {
                float sum = 0.0F;
                for (unsigned int i = lo; i <= hi; ++i) {
                    sum += spectrum[i];
                }
                value = sum / static_cast<float>(hi - lo + 1) * 0.0255F;
            }
            f[3 * p + c] = value;
        }
    }
    double brightest = 0.0;
    // minMaxLoc needs a single channel, hence the reshape. A brightest value of 510 gives the
    // factor 0.5.
    cv::minMaxLoc(colours.reshape(1), nullptr, &brightest);
    const double alpha = normalization || brightest > 255.0 ? 255.0 / brightest : 1.0;
    cv::Mat bytes = result._getMatHeader();
    colours.convertTo(bytes, CV_8UC3, alpha, 0.0);
}
}  // namespace halvex::userplugin

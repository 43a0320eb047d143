/*
 * Stretches an image linearly so that its lower and upper bounds land on 0 and the last bin. The
 * bounds are the plain extremes over all channels or, with a clip percentage, come from the
 * cumulative histogram of the first channel. The source depth is kept, and an image without a
 * usable range is copied unchanged.
 */
#include <halvex/delvane_processing/calibration.hpp>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace halvex::delvane_processing {
void BrightnessAndContrastAuto(const cv::Mat& src, cv::Mat& dst, float clipHistPercent)
{
    // Written as a negation so that NaN, which compares false, is refused too.
    if (!(clipHistPercent >= 0)) {
        // The failure callers have always seen: OpenCV's assertion error with this text, function, file and line.
        cv::error(cv::Error::StsAssert, "clipHistPercent >= 0", "BrightnessAndContrastAuto",
                  "lib/utils_delvane_processing/src/calibration", 833);
    }
    const bool wide = src.depth() == CV_16U && (src.channels() == 1 || src.channels() == 3 || src.channels() == 4);
    const int bins = wide ? 65536 : 256;
    double low = 0.0;
    double high = 0.0;
    if (clipHistPercent == 0) {
        cv::minMaxLoc(src.reshape(1), &low, &high);
    } else {
        const int channels[] = {0};
        const float range[] = {0.0f, static_cast<float>(bins)};
        const float* ranges[] = {range};
        cv::Mat hist;
        cv::calcHist(&src, 1, channels, cv::Mat(), hist, 1, &bins, ranges, true, false);
        std::vector<float> acc(static_cast<std::size_t>(bins));
        acc[0] = hist.at<float>(0);
        for (int i = 1; i < bins; ++i)
            acc[static_cast<std::size_t>(i)] = acc[static_cast<std::size_t>(i) - 1] + hist.at<float>(i);
        const float total = acc.back();
        // Half the percentage is cut at each end: 10000 pixels at 2 percent give clip 100, so lo
        // is the first bin whose running count reaches 100 and hi the last one below 9900.
        const float clip = total / 100.0f * clipHistPercent * 0.5f;
        int lo = 0;
        if (acc[0] < clip) {
            lo = bins - 1;
            for (int i = 1; i < bins; ++i) {
                if (acc[static_cast<std::size_t>(i)] >= clip) {
                    lo = i;
                    break;
                }
            }
        }
        int hi = 0;
        for (int i = bins - 2; i >= 0; --i) {
            if (acc[static_cast<std::size_t>(i)] < total - clip) {
                hi = i;
                break;
            }
        }
        low = lo;
        high = hi;
    }
    // A flat image has no range to stretch: the scale would be infinite, or, with clipping (the bounds cross), negative
    // and the image inverted.
    if (high <= low) {
        src.copyTo(dst);
        return;
    }
    // Bounds 50 and 200 with 256 bins give scale 1.7 and offset -85: 50 maps to 0 and 200 to 255.
    const float scale = static_cast<float>(bins - 1) / static_cast<float>(high - low);
    const float offset = static_cast<float>(-low) * scale;
    cv::Mat result;
    src.convertTo(result, -1, scale, offset);
    // The fourth channel is restored unscaled from src, which is still intact even when dst is the
    // same matrix, because the stretch went into result.
    if (result.type() == CV_8UC4) {
        const int from_to[] = {3, 3};
        cv::mixChannels(&src, 1, &result, 1, from_to, 1);
    }
    dst = result;
}
}  // namespace halvex::delvane_processing

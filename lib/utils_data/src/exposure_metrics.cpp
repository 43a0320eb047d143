// Auto-exposure metrics of a raw frame.
#include <halvex/data/measurement_conversions.hpp>

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data {
namespace {

// Samples every step-th pixel of each region. The mean comes from the single region with the
// largest sample sum, while the above-threshold count and fraction cover all regions together, so
// a pixel sampled in two overlapping regions counts twice.
template <typename T, int Scale>
ExposureMetrics metrics(const cv::Mat& frame, double threshold, std::uint32_t step,
                        const std::vector<cv::Rect>& regions, bool binning)
{
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    // Starting below zero lets an entirely black region, whose sum is 0, still be chosen.
    double best_sum = -1.0;
    std::uint64_t best_count = 0;
    std::uint64_t above = 0;
    std::uint64_t taken = 0;
    for (cv::Rect region : regions) {
        if (binning) {
            // Regions are given in unbinned coordinates, and integer division rounds down: (101,
            // 50, 33, 20) becomes (50, 25, 16, 10).
            region = cv::Rect(region.x / 2, region.y / 2, region.width / 2, region.height / 2);
        }
        region &= whole;  // a region reaching past the frame is clipped, never read outside it
        const std::uint64_t pixels = static_cast<std::uint64_t>(region.area());
        double sum = 0.0;
        std::uint64_t count = 0;
        // The index runs row by row through the region. With step 4 and a region 5 wide and 2
        // high, i takes 3 and 7, giving offsets (3, 0) and (2, 1). An empty region has no pixels,
        // so the loop is skipped and its zero width is never a divisor.
        for (std::uint64_t i = step / 2 + 1; i < pixels; i += step) {
            const int y = region.y + static_cast<int>(i / static_cast<std::uint64_t>(region.width));
            const int x = region.x + static_cast<int>(i % static_cast<std::uint64_t>(region.width));
            const double value = static_cast<double>(frame.ptr<T>(y)[x]) * Scale;
            sum += value;
            ++count;
            if (value > threshold) {
                ++above;
            }
        }
        taken += count;
        if (count > 0 && sum > best_sum) {
            best_sum = sum;
            best_count = count;
        }
    }
    ExposureMetrics result{0.0, above, 0.0};
    if (best_count > 0) {
        result.mean = best_sum / static_cast<double>(best_count);
    }
    if (taken > 0) {
        result.above_fraction = static_cast<double>(above) / static_cast<double>(taken);
    }
    return result;
}

}  // namespace

ExposureMetrics getMetrics(const cv::Mat& frame, double threshold, std::uint32_t step,
                           const std::vector<cv::Rect>& regions, bool binning)
{
    if (!frame.isContinuous()) {
        throw common::exception_corrupted_data(translate("Cannot calculate auto-exposure metric, data not continuous."),
                                               1);
    }
    // A zero step would keep the sampling index from ever advancing.
    if (step == 0) {
        throw common::exception_invalid_argument(std::string("sampling step 0"), 1);
    }
    // 8-bit values are multiplied by 16, so 255 counts as 4080, and the threshold is compared with
    // the scaled value. 16-bit values are used as they are.
    switch (frame.type()) {
    case CV_8UC1: return metrics<std::uint8_t, 16>(frame, threshold, step, regions, binning);
    case CV_16UC1: return metrics<std::uint16_t, 1>(frame, threshold, step, regions, binning);
    default: throw common::exception_implementation_error(translate("Unknown cv::Mat type in getMetrics"), 1);
    }
}

}  // namespace halvex::data

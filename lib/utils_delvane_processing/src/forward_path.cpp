/*
 * Projects the channels of a raw frame into cube planes, converts a finished cube to the requested
 * element type, and checks offsets and channel indices. project_channels corrects lens errors one
 * channel after another, then projects them in parallel jobs that share one info image and one
 * result map under a mutex. to_cube_type works on the scale of 12-bit values, whatever the element
 * types on either side.
 */
#include "forward_path.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>

#include "cpu_lut_rows.hpp"  // to_cube

namespace halvex::delvane_processing::detail {
namespace dc = delvane_common;

namespace {
// Expects values as single-channel floats; the final reshape restores rows and channels without
// copying, so the element count must match the cube's.
template <typename Cube>
cv::Mat converted(const cv::Mat& values, int rows, int channels)
{
    cv::Mat out(values.rows, values.cols, cv::DataType<Cube>::depth);
    for (int y = 0; y < values.rows; ++y) {
        const float* in = values.ptr<float>(y);
        Cube* o = out.ptr<Cube>(y);
        for (int x = 0; x < values.cols; ++x)
            o[x] = to_cube<Cube>(in[x]);
    }
    return out.reshape(channels, rows);
}
}  // namespace

calibration::forward_result project_channels(const dc::lensCalib& lens, const dc::homography& projection,
                                             const cv::Mat& frame, const dc::offsets* offsets,
                                             std::optional<std::uint64_t> channel)
{
    const double zoom = offsets ? offsets->get_zoom() : 1.0;
    // Null when there are no offsets or they hold no channel list; every channel is then projected
    // with a zero shift.
    const auto* channel_offsets = offsets && offsets->get_cube_offsets() ? &*offsets->get_cube_offsets() : nullptr;
    const auto [width, height, regions] = projection.get_projected_size();
    (void)regions;
    cv::Mat info = cv::Mat::zeros(static_cast<int>(height), static_cast<int>(width), CV_16U);

    std::vector<dc::distortion_corrected_channel> corrected;
    if (channel) {
        corrected.push_back(lens.correct_lens_errors(frame, *channel));
    } else {
        const auto count = std::get<2>(lens.get_distortion_corrected_size());
        corrected.reserve(count);
        for (std::uint64_t c = 0; c < count; ++c)
            corrected.push_back(lens.correct_lens_errors(frame, c));
    }
    // 8-bit frames saturate at 254 and 255: above 253 on their own scale, as the table processors flag them.
    const double saturated = frame.depth() == CV_8U ? 253.0 : 4090.0;
    std::mutex guard;
    // Ordered by channel index, so the returned list is ascending whatever order the jobs finish
    // in.
    std::map<std::uint64_t, dc::projected_channel> projected;
    common::runOnThreadPool(
        corrected,
        [&](const dc::distortion_corrected_channel& c) {
            // Looked up by the channel's own index, not its place in corrected, so a single
            // selected channel still gets its own shift. at() throws if the list is too short.
            const cv::Point2f shift = channel_offsets ? channel_offsets->at(c.channel) : cv::Point2f(0.0f, 0.0f);
            auto result = projection.project(c, cv::Point_<double>(shift.x, shift.y), zoom);
            cv::Mat mask;
            // The comparison gives 0 or 255, and the scale turns 255 into flag value 1: an 8-bit
            // sample of 254 is above 253 and yields 1.
            cv::Mat(result.image > saturated).convertTo(mask, CV_16U, 1.0 / 255.0);
            // Projection runs outside the lock; just the shared info image and map need it. OR
            // gives the same info image in any job order.
            const std::lock_guard lock(guard);
            cv::bitwise_or(info, mask, info);
            projected[c.channel] = std::move(result);
        },
        delvane_common::getProcessingThreadPool(), true);

    std::vector<dc::projected_channel> channels;
    channels.reserve(projected.size());
    for (auto& entry : projected)
        channels.push_back(std::move(entry.second));
    // The offsets' info image must match info in size and type for this OR; it is read, not
    // changed.
    if (offsets && offsets->get_info())
        cv::bitwise_or(info, *offsets->get_info(), info);
    return {std::move(channels), info};
}

cv::Mat to_cube_type(const cv::Mat& cube, int raw_depth, dc::ProcessingDataType type)
{
    int depth = CV_16U;
    switch (type) {
    case dc::ProcessingDataType::AsRaw: depth = raw_depth == CV_8U ? CV_8U : CV_16U; break;
    case dc::ProcessingDataType::UInt8: depth = CV_8U; break;
    case dc::ProcessingDataType::UInt16: depth = CV_16U; break;
    case dc::ProcessingDataType::Float: depth = CV_32F; break;
    default:
        throw common::exception_invalid_argument(std::string("invalid cube pixelformat (calibration::cubalize)"), 1);
    }
    const bool eight_bit = cube.depth() == CV_8U;
    // The returned header shares its pixels with the argument, so writing to one changes the
    // other.
    if (cube.depth() == depth && (!eight_bit || depth == CV_8U))
        return cube;  // 8-bit into 8-bit: times 16, then shifted back by 4, is the value itself
    cv::Mat values;
    // Flattened to one row of single values so that converted can ignore the channel layout;
    // OpenCV requires a continuous cube for this. An 8-bit 100 becomes 1600 here.
    cube.reshape(1, 1).convertTo(values, CV_32F, eight_bit ? 16.0 : 1.0);
    const int channels = cube.channels();
    switch (depth) {
    case CV_8U: return converted<unsigned char>(values, cube.rows, channels);
    case CV_16U: return converted<unsigned short>(values, cube.rows, channels);
    default: return converted<float>(values, cube.rows, channels);
    }
}

void check_channel_offsets(const dc::offsets& offsets, std::size_t channels, const char* operation)
{
    // An absent list passes, because project_channels then uses zero shifts; extra entries are
    // accepted too.
    const auto& list = offsets.get_cube_offsets();
    if (list && list->size() < channels) {
        throw common::exception_invalid_argument("channel offsets hold " + std::to_string(list->size()) +
                                                     " entries for " + std::to_string(channels) + " channels (" +
                                                     operation + ")",
                                                 1);
    }
}

void check_channel_index(std::optional<std::uint64_t> channel, std::uint64_t channels, const char* operation)
{
    // No index means all channels and passes. With 8 channels, 7 is the last index accepted.
    if (channel && *channel >= channels) {
        throw common::exception_invalid_argument("channel index " + std::to_string(*channel) + " beyond the " +
                                                     std::to_string(channels) + " channels (" + operation + ")",
                                                 1);
    }
}
}  // namespace halvex::delvane_processing::detail

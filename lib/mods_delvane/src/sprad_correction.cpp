// The spectral-radiance correction of a Delvane1 (per-channel 1 / (white - dark) of the radiance reference) with
// its one-entry cache, and the flat-field map it computes on the way.
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
using channel_list = std::vector<delvane_common::projected_channel>;

/// The first element of item `name`, or null.
std::shared_ptr<const data::IData> first_element(const data::Measurement& measurement, const std::string& name)
{
    const auto& items = measurement.getData();
    const auto found = items.find(name);
    // Returns a shared pointer, so the caller keeps the element alive even if the measurement
    // drops it.
    return found == items.end() || found->second.empty() ? nullptr : found->second.front();
}

/// 1 / (scale * (W - D)) where W > D, else 0, for every pixel of the first channel's grid.
template <typename T>
std::vector<cv::Mat> inverse_differences(const channel_list& white, const channel_list& dark, double scale)
{
    // T must be the pixel type of both lists and all images must share one size; check_projections
    // has to run first, because the row pointers below are not checked.
    const cv::Size grid = dark.front().image.size();
    std::vector<cv::Mat> images;
    images.reserve(dark.size());
    for (std::size_t c = 0; c < dark.size(); ++c) {
        cv::Mat image(grid, CV_32FC1);
        for (int y = 0; y < grid.height; ++y) {
            const T* w = white[c].image.ptr<T>(y);
            const T* d = dark[c].image.ptr<T>(y);
            // With 16-bit counts of 600 and 100 and a scale of 1 the result is 1 / 500 = 0.002;
            // with 8-bit counts of 60 and 10 and a scale of 16 it is 1 / 800 = 0.00125. Pixels
            // where the white does not exceed the dark get 0, which also avoids a division by
            // zero.
            auto* out = image.ptr<float>(y);
            for (int x = 0; x < grid.width; ++x)
                out[x] = w[x] > d[x] ? static_cast<float>(1.0 / (scale * (static_cast<double>(w[x]) - d[x]))) : 0.0F;
        }
        images.push_back(std::move(image));
    }
    return images;
}

/// Refuses projections the per-pixel loop would read outside of: channel counts, types and sizes must agree.
void check_projections(const channel_list& white, const channel_list& dark)
{
    // Has to come first: equal, non-zero counts make the front() calls below valid for both lists.
    if (dark.empty() || white.size() != dark.size())
        throw common::exception_invalid_argument(translate("invalid sprad pixelformat (cubalize_sprad)"), 1);
    const auto is_count_image = [](int type) { return type == CV_8UC1 || type == CV_16UC1; };
    // The first white image sets the type for every image of both lists, so a 16-bit white with an
    // 8-bit dark is refused in the loop even though each type is allowed by itself.
    const int type = white.front().image.type();
    if (!is_count_image(type))
        throw common::exception_invalid_argument(translate("invalid sprad white pixelformat (cubalize_sprad)"), 1);
    if (!is_count_image(dark.front().image.type()))
        throw common::exception_invalid_argument(translate("invalid sprad dark pixelformat (cubalize_sprad)"), 1);
    for (std::size_t c = 0; c < dark.size(); ++c) {
        if (white[c].image.type() != type || dark[c].image.type() != type ||
            white[c].image.size() != dark.front().image.size() || dark[c].image.size() != dark.front().image.size())
            throw common::exception_invalid_argument(translate("invalid sprad pixelformat (cubalize_sprad)"), 1);
    }
}
}  // namespace

// Divides each channel's bright-minus-dark image by that channel's mean, so that bright channels
// do not outweigh weak ones, and averages the results over the channels into one float image.
cv::Mat Delvane1::pimpl::calc_ff(const channel_list& dark, const channel_list& bright) const
{
    try {
        if (dark.empty() || dark.size() != bright.size())
            throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
        const cv::Size size = dark.front().image.size();
        for (std::size_t i = 0; i < dark.size(); ++i) {
            if (dark[i].image.size() != size || bright[i].image.size() != size || dark[i].image.channels() != 1 ||
                bright[i].image.channels() != 1)
                throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
        }
        // Summed in double and narrowed to float only once, after the last channel.
        cv::Mat sum(size, CV_64FC1, cv::Scalar(0.0));
        for (std::size_t i = 0; i < dark.size(); ++i) {
            cv::Mat a;
            cv::Mat b;
            // Signed 32-bit values let a bright pixel below its dark give a negative difference;
            // unsigned subtraction would saturate at 0 and shift the mean.
            dark[i].image.convertTo(a, CV_32S);
            bright[i].image.convertTo(b, CV_32S);
            const cv::Mat difference = b - a;
            std::int64_t total = 0;
            for (int y = 0; y < difference.rows; ++y) {
                const auto* row = difference.ptr<int>(y);
                for (int x = 0; x < difference.cols; ++x)
                    total += row[x];
            }
            // Divided by the column count twice, as the calibration documents were made with.
            double mean = static_cast<double>(total) / difference.cols / difference.cols;
            // A channel whose differences cancel out is logged but does not stop the calculation:
            // with a mean of 1.0 its differences enter the sum unscaled.
            if (mean == 0.0) {
                log_error(translate("Invalid channel during flat-fielding calculation."), "vurex_libs");
                mean = 1.0;
            }
            cv::Mat scaled;
            difference.convertTo(scaled, CV_64F, 1.0 / mean);
            sum += scaled;
        }
        cv::Mat result;
        sum.convertTo(result, CV_32F, 1.0 / static_cast<double>(dark.size()));
        return result;
    } catch (const std::exception&) {
        common::exception_handler("Flat fielding failed. (unexpected error).", common::level::error, false);
        // Rethrown after logging, so the caller still sees the original exception.
        throw;
    }
}

// Gives one correction image per channel, from the cache if the same reference and offsets were
// used last. Otherwise both references are projected, checked and inverted, and the result
// replaces the single entry, so alternating between two references computes each time.
std::vector<cv::Mat> Delvane1::pimpl::calc_correction(const data::Measurement* reference,
                                                      const delvane_common::offsets& offsets) const
{
    // Held for the whole computation: concurrent cubes of a new reference wait for one projection.
    const std::scoped_lock lock(correction_mutex);
    try {
        // A null reference gives null items, which can never match the cache entry.
        auto white_item = reference == nullptr ? nullptr : first_element(*reference, lit::spectral_radiance_name);
        auto dark_item = reference == nullptr ? nullptr : first_element(*reference, lit::spectral_radiance_dark_name);
        // Items are compared by address, not by content. This is reliable because the entry owns
        // its items: as long as it exists, no new item can take over their address.
        if (correction && white_item && dark_item && correction->white == white_item && correction->dark == dark_item &&
            correction->offsets == offsets)
            return correction->images;  // headers sharing the cached pixels

        const auto white = data::mat_from_measurement(borrowed(reference), lit::spectral_radiance_name);
        const auto dark = data::mat_from_measurement(borrowed(reference), lit::spectral_radiance_dark_name);
        if (!white || !dark)
            throw common::exception_corrupted_calibration(translate("Invalid spectral radiance."), 1);
        // Counts computations that were started, including those that fail later; cache hits do
        // not raise it.
        ++correction_computations;
        // Both references are projected with the same offsets, so that a pixel of the white and of
        // the dark show the same place.
        const auto white_channels = calib->process_no_disp(*white, offsets).first;
        const auto dark_channels = calib->process_no_disp(*dark, offsets).first;
        // Must precede the inversion, which picks one pixel type from the first white image and
        // reads all images of both lists with it.
        check_projections(white_channels, dark_channels);
        (void)calc_ff(dark_channels, white_channels);

        // 8-bit references count on the 12-bit scale.
        auto images = white_channels.front().image.type() == CV_8UC1
                          ? inverse_differences<unsigned char>(white_channels, dark_channels, 16.0)
                          : inverse_differences<unsigned short>(white_channels, dark_channels, 1.0);
        // Stored only now: a failed computation leaves no entry that a later call could take for a result.
        correction = correction_entry{std::move(white_item), std::move(dark_item), offsets, images};
        // The returned images share their pixels with the cache entry, so a caller that wants to
        // modify them must clone them first.
        return images;
    } catch (const std::exception&) {
        common::exception_handler("Calculate spectral radiance correction failed. (unexpected error).",
                                  common::level::error, false);
        // On failure the previous entry stays as it was and still serves its own reference and
        // offsets.
        throw;
    }
}
}  // namespace halvex::mods::delvane

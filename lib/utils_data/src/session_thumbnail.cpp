/*
 * Turns an image into a fixed-size thumbnail payload, and checks such a payload before copying its
 * pixels out. Encoding crops first, then brings depth and channels to one form, and scales last.
 * Both directions share one header order: pixel type, rows, columns, channels, then the pixels.
 */
#include "session_thumbnail.hpp"

#include <algorithm>
#include <utility>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "session_chunk.hpp"

namespace halvex::data::detail {

std::vector<std::uint8_t> encode_thumbnail(const cv::Mat& image)
{
    if (image.empty() || image.channels() == 2 || image.channels() > 4) {
        throw common::exception_invalid_argument(translate("Thumbnail must be a grey, colour or colour-alpha image."),
                                                 1);
    }
    // The crop is centred along the longer dimension: 640 columns by 480 rows give side 480, x
    // offset 80 and y offset 0.
    const int side = std::min(image.rows, image.cols);
    const cv::Mat square = image(cv::Rect((image.cols - side) / 2, (image.rows - side) / 2, side, side));
    cv::Mat bytes;
    if (square.depth() == CV_8U) {
        bytes = square;
    } else {
        // No scale factor is passed, so a 16-bit sample of 300 becomes 255 while 200 stays 200.
        square.convertTo(bytes, CV_8U);  // saturating
    }
    cv::Mat colour;
    if (bytes.channels() == 1) {
        cv::cvtColor(bytes, colour, cv::COLOR_GRAY2BGR);
    } else if (bytes.channels() == 4) {
        cv::cvtColor(bytes, colour, cv::COLOR_BGRA2BGR);
    } else {
        colour = bytes;
    }
    cv::Mat scaled;
    cv::resize(colour, scaled, cv::Size(thumbnail_side, thumbnail_side), 0, 0, cv::INTER_AREA);
    // The pixels go out below as one block, which needs rows without padding between them.
    if (!scaled.isContinuous()) {
        scaled = scaled.clone();
    }
    PayloadWriter out;
    out.u32(thumbnail_bgr8);
    out.u32(thumbnail_side);
    out.u32(thumbnail_side);
    out.u32(3);
    out.raw(std::span<const std::uint8_t>(scaled.data, thumbnail_bytes));
    return std::move(out.bytes());
}

void decode_thumbnail(std::span<const std::uint8_t> payload, std::span<std::uint8_t, thumbnail_bytes> pixels)
{
    // The exact size leaves 196608 bytes after the four header fields, which just fill `pixels` in
    // the final copy.
    if (payload.size() != thumbnail_payload_size) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    PayloadReader in(payload);
    const std::uint32_t type = in.u32();
    const std::uint32_t rows = in.u32();
    const std::uint32_t cols = in.u32();
    const std::uint32_t channels = in.u32();
    if (rows != thumbnail_side || cols != thumbnail_side || channels != 3) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    if (type != thumbnail_bgr8) {
        // No pixels this reader understands: an all-black image would pass for the thumbnail.
        throw common::exception_corrupted_data(translate("Unkown thumbnail type"), 1);
    }
    std::copy(in.rest().begin(), in.rest().end(), pixels.begin());
}

}  // namespace halvex::data::detail

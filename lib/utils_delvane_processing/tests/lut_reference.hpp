#pragma once
// An independent application of a look-up table, voxel by voxel, written straight from the rules the processors
// follow: bilinear samples (edge pixel past the last column or row), w0 * S0 + w1 * S1 on the 12-bit scale times
// the channel's factor, every operation rounded on its own, saturating integer cubes, and the flags of the samples
// that carry weight. Every processor is compared with it bit for bit.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/delvane_common/lut_data.hpp>

namespace halvex::delvane_processing::test {
struct ReferenceInput {
    cv::Mat raw;                                  // CV_8UC1, CV_16UC1 or CV_32FC1
    std::vector<delvane_common::lut_data_t> lut;  // row, column, channel
    int columns = 0;
    int rows = 0;
    int channels = 0;
    std::optional<cv::Mat> raw_info;  // CV_16UC1 of the raw frame's size
    std::optional<std::vector<float>> factors;
    std::optional<cv::Mat> info_image;  // CV_16UC1 of the cube's columns and rows
    int cube_depth = CV_16U;            // CV_8U, CV_16U or CV_32F
    std::optional<int> channel;
};

struct ReferenceOutput {
    cv::Mat cube;  // rows x columns, channels as matrix channels, of cube_depth
    cv::Mat info;  // CV_16UC1
};

inline double raw_value(const cv::Mat& raw, int x, int y)
{
    switch (raw.depth()) {
    case CV_8U: return raw.at<std::uint8_t>(y, x);
    case CV_16U: return raw.at<std::uint16_t>(y, x);
    default: return raw.at<float>(y, x);
    }
}

inline ReferenceOutput reference_cube(const ReferenceInput& in)
{
    const int out_channels = in.channel ? 1 : in.channels;
    ReferenceOutput out;
    out.cube = cv::Mat(in.rows, in.columns, CV_MAKETYPE(in.cube_depth, out_channels));
    out.info = in.info_image ? in.info_image->clone() : cv::Mat::zeros(in.rows, in.columns, CV_16UC1);
    const double limit = in.raw.depth() == CV_8U ? 253.0 : 4090.0;
    const float scale = in.raw.depth() == CV_8U ? 16.0F : 1.0F;
    for (int y = 0; y < in.rows; ++y) {
        for (int x = 0; x < in.columns; ++x) {
            for (int o = 0; o < out_channels; ++o) {
                const int k = in.channel ? *in.channel : o;
                const auto& e = in.lut[(static_cast<std::size_t>(y) * in.columns + x) * in.channels + k];
                float s[2];
                std::uint16_t flags[2];
                const float xs[2] = {e.x0, e.x1};
                const float ys[2] = {e.y0, e.y1};
                for (int i = 0; i < 2; ++i) {
                    const int ix = static_cast<int>(xs[i]);
                    const int iy = static_cast<int>(ys[i]);
                    const int ix1 = std::min(ix + 1, in.raw.cols - 1);
                    const int iy1 = std::min(iy + 1, in.raw.rows - 1);
                    const float a = static_cast<float>(ix + 1) - xs[i];
                    const float b = static_cast<float>(iy + 1) - ys[i];
                    const double p[4] = {raw_value(in.raw, ix, iy), raw_value(in.raw, ix, iy1),
                                         raw_value(in.raw, ix1, iy), raw_value(in.raw, ix1, iy1)};
                    const float t0 = static_cast<float>(p[0]) * a * b;
                    const float t1 = static_cast<float>(p[1]) * a * (1.0F - b);
                    const float t2 = static_cast<float>(p[2]) * (1.0F - a) * b;
                    const float t3 = static_cast<float>(p[3]) * (1.0F - a) * (1.0F - b);
                    s[i] = ((((0.0F + t0) + t1) + t2) + t3);
                    flags[i] = (p[0] > limit || p[1] > limit || p[2] > limit || p[3] > limit) ? 1 : 0;
                    if (in.raw_info)
                        flags[i] |= in.raw_info->at<std::uint16_t>(iy, ix) | in.raw_info->at<std::uint16_t>(iy, ix1) |
                                    in.raw_info->at<std::uint16_t>(iy1, ix) | in.raw_info->at<std::uint16_t>(iy1, ix1);
                }
                const float w0s0 = e.w0 * s[0];
                const float w1s1 = e.w1 * s[1];
                float v = w0s0 + w1s1;
                v = v * scale;
                v = v * (in.factors ? (*in.factors)[static_cast<std::size_t>(k)] : 1.0F);
                if (e.w0 != 0.0F)
                    out.info.at<std::uint16_t>(y, x) |= flags[0];
                if (e.w1 != 0.0F)
                    out.info.at<std::uint16_t>(y, x) |= flags[1];
                const double rounded = static_cast<double>(v) + 0.5;
                const double whole = std::isnan(rounded) || rounded < 0.0 ? 0.0 : std::trunc(rounded);
                const int index = x * out_channels + o;
                if (in.cube_depth == CV_32F)
                    out.cube.ptr<float>(y)[index] = v;
                else if (in.cube_depth == CV_16U)
                    out.cube.ptr<std::uint16_t>(y)[index] = static_cast<std::uint16_t>(std::min(whole, 65535.0));
                else
                    out.cube.ptr<std::uint8_t>(y)[index] = static_cast<std::uint8_t>(
                        std::min(std::floor(std::min(whole, 1e9) / 16.0), 255.0));
            }
        }
    }
    return out;
}
}  // namespace halvex::delvane_processing::test

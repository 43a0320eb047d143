// The Soravin sensor readout of one 2048 x 1024 frame: 2,500 assigned pixels, 125 wavelengths, 3 offsets across,
// into a 50 x 50 x 125 cube. Baseline: cv::remap of the same sample positions (bilinear), then the mean across and
// the weighted sum over the same neighbours in a plain loop.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/soravin_common/sensor_readout.hpp>

namespace {
namespace sc = halvex::soravin_common;
using Readout = sc::sensor_readout::sensor_readout<unsigned short>;

// Times two routes from one raw frame to a spectral cube. setup() builds the random frame, the
// readout and the baseline's sample maps once, and both benchmark functions only read them. The
// halvex side makes a single cubalize call per iteration. The baseline resamples, averages and
// sums by itself, but borrows the readout's weights so that both sides combine the same
// neighbours.
constexpr int width = 2048;
constexpr int height = 1024;
constexpr std::uint32_t grid = 50;
constexpr std::uint32_t step = 20;
constexpr std::uint32_t shift = 40;
constexpr std::uint32_t wavelengths = 125;
const std::vector<std::int32_t> offsets{-1, 0, 1};

// Both sides' inputs: frame and frame_mat present the same pixels, and row n of the maps belongs
// to line n of the calibration.
struct Setup {
    std::shared_ptr<const halvex::data::GenericData<const unsigned short>> frame;
    cv::Mat frame_mat;
    std::unique_ptr<Readout> readout;
    cv::Mat map_x;  // one row per assigned pixel: wavelengths x offsets sample positions
    cv::Mat map_y;
};

const Setup& setup()
{
    // A function-local static, so repeated calls of a benchmark function reuse one frame and one
    // calibration. Its cost falls before the timed loops, since both callers fetch it first.
    static const Setup s = [] {
        Setup out;
        out.frame_mat.create(height, width, CV_16UC1);
        cv::randu(out.frame_mat, 0, 4096);
        auto frame = halvex::data::GenericData<unsigned short>::create(out.frame_mat, {});
        out.frame = std::dynamic_pointer_cast<const halvex::data::GenericData<const unsigned short>>(frame->freeze());

        std::vector<double> wl;
        std::vector<double> pixel_offsets;
        for (std::uint32_t k = 0; k < wavelengths; ++k) {
            wl.push_back(0.45 + 0.002 * k);
            // Offsets run from 0 to 0.13 * 124 = 16.12; with the largest scale, 1.049, that is
            // 16.91, still inside a segment of length hypot(17, 3) = 17.26.
            pixel_offsets.push_back(0.13 * k);
        }
        // One segment per grid position, its end at distance 0 under the legacy criterion; the limit 25 also takes
        // the four segments a grid step away, so most cube pixels sum five spectra.
        sc::assigned_pixel::asspix_calib asspix;
        for (std::uint32_t i = 0; i < grid; ++i) {
            for (std::uint32_t j = 0; j < grid; ++j) {
                const double gx = shift + i * step;
                const double gy = shift + j * step;
                const cv::Point_<double> end(gy - 1, gx - 1);
                asspix.lines.push_back({end - cv::Point_<double>(17.0, 3.0), end});
                asspix.dispersion_scales.push_back(1.0 + 0.001 * j);
            }
        }
        // asspix is passed without a move because the maps below still read its lines and scales.
        out.readout = std::make_unique<Readout>(sc::dispersion_correction::dispersion_lookup(wl, pixel_offsets), asspix,
                                                sc::sensor_readout::sensor_layout(grid, grid, shift, shift, step),
                                                sc::sensor_readout::distance_criterion::get_legacy_criterion(25.0, 1.0),
                                                sc::utility::data_size{width, height, 1},
                                                sc::utility::sensor_orientation{}, 0.0);

        const int samples = static_cast<int>(wavelengths * offsets.size());
        out.map_x.create(static_cast<int>(asspix.lines.size()), samples, CV_32FC1);
        out.map_y.create(static_cast<int>(asspix.lines.size()), samples, CV_32FC1);
        for (std::size_t n = 0; n < asspix.lines.size(); ++n) {
            const auto& line = asspix.lines[n];
            const double dx = line.end.x - line.start.x;
            const double dy = line.end.y - line.start.y;
            const double length = std::hypot(dx, dy);
            const double theta = std::atan2(dy, dx);
            for (std::uint32_t k = 0; k < wavelengths; ++k) {
                // Distance from the segment's start along its direction; the offset across is then
                // applied along the unit normal (-dy, dx) / length.
                const double t = asspix.dispersion_scales[n] * pixel_offsets[k];
                for (std::size_t o = 0; o < offsets.size(); ++o) {
                    // The offsets of one wavelength lie side by side: k = 2, o = 1 is column 7 of
                    // 375. The averaging in the baseline relies on this order.
                    const int column = static_cast<int>(k * offsets.size() + o);
                    out.map_x.at<float>(static_cast<int>(n), column) = static_cast<float>(
                        line.start.x + std::cos(theta) * t - dy / length * offsets[o]);
                    out.map_y.at<float>(static_cast<int>(n), column) = static_cast<float>(
                        line.start.y + std::sin(theta) * t + dx / length * offsets[o]);
                }
            }
        }
        return out;
    }();
    return s;
}

void cubalize_halvex(benchmark::State& state)
{
    const Setup& s = setup();
    for (auto _ : state) {
        auto result = s.readout->cubalize(s.frame, offsets);
        benchmark::DoNotOptimize(result.cube);
    }
}
BENCHMARK(cubalize_halvex)->Name("soravin_cubalize_2048x1024/halvex")->Unit(benchmark::kMillisecond);

void cubalize_baseline(benchmark::State& state)
{
    const Setup& s = setup();
    const auto& weights = s.readout->weights();
    cv::Mat sampled;
    std::vector<std::uint16_t> spectra(s.map_x.rows * wavelengths);
    std::vector<std::uint16_t> cube(grid * grid * wavelengths);
    for (auto _ : state) {
        // The result takes the maps' shape and the frame's 16-bit type, one row per line. All
        // positions fall inside the frame, so the border mode does not affect the values.
        cv::remap(s.frame_mat, sampled, s.map_x, s.map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        for (int n = 0; n < sampled.rows; ++n) {
            const auto* row = sampled.ptr<std::uint16_t>(n);
            // The literal 3 must equal offsets.size(). The sum is formed as int and the division
            // truncates: 10, 11, 11 gives 10.
            for (std::uint32_t k = 0; k < wavelengths; ++k)
                spectra[n * wavelengths + k] = static_cast<std::uint16_t>(
                    (row[3 * k] + row[3 * k + 1] + row[3 * k + 2]) / 3);
        }
        // The loop below accumulates, so without this reset each iteration would add to the
        // previous cube.
        std::fill(cube.begin(), cube.end(), 0);
        for (std::size_t p = 0; p < weights.size(); ++p) {
            std::uint16_t* sums = cube.data() + p * wavelengths;
            // index selects a row of spectra, so the weights must number the spectra in the order
            // of asspix.lines.
            for (const auto& [index, weight] : weights[p]) {
                const std::uint16_t* spectrum = spectra.data() + index * wavelengths;
                // Each product is truncated before it is added: 1001 at weight 0.5 contributes
                // 500, and two such neighbours give 1000.
                for (std::uint32_t k = 0; k < wavelengths; ++k)
                    sums[k] = static_cast<std::uint16_t>(sums[k] + static_cast<std::uint16_t>(spectrum[k] * weight));
            }
        }
        benchmark::DoNotOptimize(cube.data());
    }
}
BENCHMARK(cubalize_baseline)->Name("soravin_cubalize_2048x1024/baseline")->Unit(benchmark::kMillisecond);
}  // namespace

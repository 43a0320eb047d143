// The KX407 readout at camera size: a 1392 x 1040 frame, 2,500 assigned-pixel lines of 125 bands read with a
// window of 5, resampled onto a 50 x 50 grid with 6 neighbours each.
// - readout: every line into its spectrum beside cv::remap of the same sample positions (bilinear);
// - descatter: the neighbour resampling of all bands beside an Eigen sparse (grid x lines) times dense
//   (lines x bands) product with the same weights.
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/mods/ketrane/worker407.hpp>

namespace {
using halvex::mods::ketrane::Worker407;

constexpr std::uint32_t positions = 1392;
constexpr std::uint32_t frame_lines = 1040;
constexpr std::uint32_t grid = 50;
// Only 2,499 lines are real, so the last of the 2,500 grid points has no line of its own and is
// resampled from the lines around it.
constexpr std::uint32_t lines = 2500;  // with the filler line 0
constexpr std::uint32_t bands = 125;
constexpr std::uint32_t width = 5;
constexpr std::uint32_t neighbours = 6;
constexpr double step = 20;
constexpr double shift = 10;
constexpr double radius = 30;

// Line k (k >= 1) ends half a pixel off grid point k - 1 and runs toward lower positions, 1 pixel per band.
struct Line {
    double line, start, end;
};
Line line_of(std::uint32_t k)
{
    const std::uint32_t g = (k - 1) % (grid * grid);
    const double line = shift + step * (g % grid) - 0.5;
    const double end = shift + step * (g / grid) - 0.5;
    return {line, end + bands - 1, end};
}

struct Setup {
    Setup()
    {
        // Each line takes two rows of three values, its start marked 1 and its end marked 0, with
        // coordinates counted from 1; hence the + 1 below and line_rows = lines * 2. The deleter
        // is spelled out because shared_ptr<double> would otherwise call plain delete on an array.
        std::shared_ptr<double> table(new double[lines * 6], std::default_delete<double[]>());
        for (std::uint32_t k = 0; k < lines; ++k) {
            // The filler has both ends on the same pixel, the last one of the frame, so it has no
            // length.
            const Line l = k == 0 ? Line{frame_lines - 1.0, positions - 1.0, positions - 1.0} : line_of(k);
            double* row = table.get() + 6 * k;
            row[0] = l.start + 1;
            row[1] = l.line + 1;
            row[2] = 1;
            row[3] = l.end + 1;
            row[4] = l.line + 1;
            row[5] = 0;
        }
        std::shared_ptr<double> disp(new double[bands * 2], std::default_delete<double[]>());
        for (std::uint32_t j = 0; j < bands; ++j) {
            disp.get()[2 * j] = (450 + 2 * j) / 1000.0;
            disp.get()[2 * j + 1] = j;
        }
        Worker407::Geometry g;
        g.grid_n = g.grid_m = grid;
        g.max_distance = radius;
        g.max_points = neighbours;
        g.lines = table;
        g.line_rows = lines * 2;
        g.bands = disp;
        g.band_count = bands;
        g.line_length = positions;
        g.line_count = frame_lines;
        g.step = step;
        // The cast drops any fraction: the worker would no longer agree with line_of and the
        // weights below if shift were not a whole number.
        g.shift_x = g.shift_y = static_cast<std::uint32_t>(shift);
        g.width = width;
        worker = std::make_unique<Worker407>(g);

        frame = cv::Mat(frame_lines, positions, CV_16UC1);
        cv::randu(frame, 0, 4000);

        // The readout's sample positions: line k's band j at offset i lies on frame line l + i, position start - j.
        map_x = cv::Mat(lines - 1, bands * width, CV_32FC1);
        map_y = cv::Mat(lines - 1, bands * width, CV_32FC1);
        for (std::uint32_t k = 1; k < lines; ++k) {
            const Line l = line_of(k);
            for (std::uint32_t j = 0; j < bands; ++j) {
                for (std::uint32_t i = 0; i < width; ++i) {
                    map_x.at<float>(static_cast<int>(k - 1),
                                    static_cast<int>(j * width + i)) = static_cast<float>(l.start - j);
                    map_y.at<float>(static_cast<int>(k - 1), static_cast<int>(j * width + i)) = static_cast<float>(
                        l.line + static_cast<double>(i) - width / 2);
                }
            }
        }

        // The same neighbour weights as the worker: the first K lines within the radius, inverse distance.
        std::vector<Eigen::Triplet<double>> entries;
        for (std::uint32_t r = 0; r < grid; ++r) {
            for (std::uint32_t c = 0; c < grid; ++c) {
                const double x = step * r + shift;
                const double y = step * c + shift;
                std::vector<std::pair<std::uint32_t, double>> kept;
                // The search stops at the sixth hit in line order, which need not be the nearest
                // six. An inner grid point has nine lines within 30 pixels: those of the grid row
                // before it and of its own row are kept, and the line straight below at about 20.5
                // is dropped although a diagonal one at about 27.6 stays.
                for (std::uint32_t k = 1; k < lines && kept.size() < neighbours; ++k) {
                    const Line l = line_of(k);
                    const double d = std::hypot(x - (l.end + 1), y - (l.line + 1));
                    if (d < radius) {
                        // The half pixel in line_of keeps d above zero: a grid point is about 0.71
                        // from its own line.
                        kept.emplace_back(k, 1.0 / d);
                    }
                }
                double sum = 0;
                for (const auto& [k, w] : kept) {
                    sum += w;
                }
                for (const auto& [k, w] : kept) {
                    // Dividing by the sum makes each row of the matrix add up to 1. The sum is not
                    // zero, as even the corner points find three or four lines. Column 0, the
                    // filler's, stays empty.
                    entries.emplace_back(static_cast<int>(r * grid + c), static_cast<int>(k), w / sum);
                }
            }
        }
        weights = Eigen::SparseMatrix<double, Eigen::RowMajor>(grid * grid, lines);
        weights.setFromTriplets(entries.begin(), entries.end());
        spectra_dense = Eigen::MatrixXd::Random(lines, bands);
        spectra.assign(static_cast<std::size_t>(lines) * bands, 0.0);
        for (std::uint32_t j = 0; j < bands; ++j) {
            for (std::uint32_t k = 0; k < lines; ++k) {
                // Both sides get the same numbers: one band's values for all lines lie together,
                // which is the layout DeScatter is handed below.
                spectra[j * lines + k] = spectra_dense(k, j);
            }
        }
    }

    std::unique_ptr<Worker407> worker;
    cv::Mat frame;
    cv::Mat map_x, map_y;
    Eigen::SparseMatrix<double, Eigen::RowMajor> weights;
    Eigen::MatrixXd spectra_dense;
    std::vector<double> spectra;  // band-major, as the worker keeps them
};

Setup& setup()
{
    // Built on the first call and shared by the four benchmarks, which call it before their timed
    // loops.
    static Setup s;
    return s;
}

void readout_halvex(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> spectra(static_cast<std::size_t>(lines) * bands);
    std::vector<std::uint16_t> flags(lines);
    const auto* frame = s.frame.ptr<std::uint16_t>();
    for (auto _ : state) {
        std::uint32_t counter = 0;
        s.worker->Im2Frame(frame, &counter, spectra, 65535, flags);
        benchmark::DoNotOptimize(spectra.data());
    }
}

void readout_baseline(benchmark::State& state)
{
    Setup& s = setup();
    cv::Mat samples;
    for (auto _ : state) {
        // The samples lie between 7.5 and 991.5 across the lines and between 9.5 and 1113.5 along
        // them, so the border value is not used. The result keeps all five samples of a band and
        // does not combine them.
        cv::remap(s.frame, samples, s.map_x, s.map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(samples.data);
    }
}

void descatter_halvex(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<double> out(static_cast<std::size_t>(grid) * grid);
    for (auto _ : state) {
        for (std::uint32_t j = 0; j < bands; ++j) {
            // Clearing the grid is part of the timed work, so each band starts from zeros.
            std::fill(out.begin(), out.end(), 0.0);
            s.worker->DeScatter(s.spectra.data() + static_cast<std::size_t>(j) * lines, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
}

void descatter_baseline(benchmark::State& state)
{
    Setup& s = setup();
    Eigen::MatrixXd out(grid * grid, bands);
    for (auto _ : state) {
        // noalias lets Eigen write straight into out without a temporary, which is allowed because
        // out overlaps neither factor.
        out.noalias() = s.weights * s.spectra_dense;
        benchmark::DoNotOptimize(out.data());
    }
}
}  // namespace

BENCHMARK(readout_halvex)->Name("readout/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(readout_baseline)->Name("readout/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(descatter_halvex)->Name("descatter/halvex")->Unit(benchmark::kMillisecond);
BENCHMARK(descatter_baseline)->Name("descatter/baseline")->Unit(benchmark::kMillisecond);

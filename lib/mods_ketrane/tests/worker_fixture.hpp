#pragma once
// Small readout geometries whose spectra can be computed by hand.
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/mods/ketrane/worker407.hpp>

namespace halvex::mods::ketrane::testing {
inline constexpr std::uint32_t frame_positions = 64;  // values per frame line
inline constexpr std::uint32_t frame_lines = 48;

/// One assigned-pixel line: start and end as (line, position) in frame pixels, and its grid location.
struct Line {
    double start_line, start_pos, end_line, end_pos;
    double scale = 2.0;
};

/// The line table of `lines` (each row counted from 1, as the calibration stores it).
inline std::shared_ptr<double> line_table(const std::vector<Line>& lines)
{
    std::shared_ptr<double> table(new double[lines.size() * 6], std::default_delete<double[]>());
    double* t = table.get();
    for (const Line& l : lines) {
        *t++ = l.start_pos + 1;
        *t++ = l.start_line + 1;
        *t++ = l.scale;
        *t++ = l.end_pos + 1;
        *t++ = l.end_line + 1;
        *t++ = 0;
    }
    return table;
}

/// Bands at distances 0, 1, ... along a line (wavelengths 0.5, 0.51, ... in column 0).
inline std::shared_ptr<double> band_table(std::uint32_t bands)
{
    std::shared_ptr<double> table(new double[bands * 2], std::default_delete<double[]>());
    for (std::uint32_t j = 0; j < bands; ++j) {
        table.get()[2 * j] = 0.5 + 0.01 * j;
        table.get()[2 * j + 1] = j;
    }
    return table;
}

/// The ramp frame: value = line * 64 + position.
inline std::vector<std::uint16_t> ramp_frame()
{
    std::vector<std::uint16_t> frame(frame_positions * frame_lines);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint16_t>(i);
    }
    return frame;
}

/// The 4 x 4 grid at positions and lines 5, 15, 25, 35 (step 10, shift 5), one line per grid point ending on it
/// (its grid location is the end point counted from 1), running toward lower positions, bands 2 pixels apart; line
/// 0 is the filler, placed far from every grid point. 5 bands, window 3, K = 3, R = 8.
inline Worker407::Geometry grid_geometry()
{
    std::vector<Line> lines{{40, 60, 40, 60}};  // line 0: location (61, 41), far from the grid
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const double line = 4 + 10 * c;
            const double end = 4 + 10 * r;
            lines.push_back({line, end + 8, line, end});
        }
    }
    Worker407::Geometry g;
    g.grid_n = g.grid_m = 4;
    g.max_distance = 8;
    g.max_points = 3;
    g.lines = line_table(lines);
    g.line_rows = static_cast<std::uint32_t>(lines.size() * 2);
    g.band_count = 5;
    g.bands = band_table(5);
    g.line_length = frame_positions;
    g.line_count = frame_lines;
    g.step = 10;
    g.shift_x = 5;
    g.shift_y = 5;
    g.width = 3;
    return g;
}

/// The hand value of band j at grid point (r, c) of `grid_geometry` on the ramp frame, window mean: the centre
/// lies on line 4 + 10c at position 12 + 10r - 2j, and the window (lines +-1) is symmetric.
inline double ramp_value(int r, int c, int j)
{
    return 64.0 * (4 + 10 * c) + 12 + 10 * r - 2 * j;
}

/// The worker's output vectors, sized for `worker`.
struct Outputs {
    explicit Outputs(const Worker407& worker)
        : cube(static_cast<std::size_t>(worker.grid_size()) * worker.grid_size() * worker.band_count()),
          spectra(static_cast<std::size_t>(worker.line_total()) * worker.band_count()), line_flags(worker.line_total()),
          grid_flags(static_cast<std::size_t>(worker.grid_size()) * worker.grid_size())
    {
    }
    void run(Worker407& worker, const std::vector<std::uint16_t>& frame, std::uint16_t max_value)
    {
        worker.calc(frame.data(), cube, spectra, &counter, max_value, line_flags, grid_flags, false);
    }
    std::vector<double> cube;
    std::vector<double> spectra;
    std::vector<std::uint16_t> line_flags;
    std::vector<std::uint16_t> grid_flags;
    std::uint32_t counter = 0;
};
}  // namespace halvex::mods::ketrane::testing

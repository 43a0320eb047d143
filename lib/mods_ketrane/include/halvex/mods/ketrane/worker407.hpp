#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::mods::ketrane {
/// The spectral readout of the KX407 line. Each spatial sample's spectrum lies on the sensor along a short straight
/// line (the assigned-pixel line); the worker samples a raw frame along every line, with a narrow window across it,
/// into one spectrum per line, flags lines that touch over-illuminated pixels, and resamples the per-line values onto
/// the cube grid by inverse-distance weighting among the lines near each grid point.
///
/// Frame layout: `line_count` lines of `line_length` 16-bit values; (line a, position p) is element
/// a * line_length + p. Line tables: see the constructor. Line 0 is the filler of empty neighbour slots and never
/// contributes to the cube or the grid flags.
///
/// Immutable after construction except for its scratch spectrum: one readout at a time per worker.
class HALVEX_EXPORT Worker407 {
public:
    struct Geometry {
        std::uint32_t grid_n = 0;  ///< grid points along the position axis; must equal grid_m
        std::uint32_t grid_m = 0;
        double max_distance = 0;  ///< neighbour radius, truncated to an unsigned integer
        double max_points = 0;    ///< neighbours kept per grid point, truncated to an unsigned integer
        /// Rows in pairs, 3 values per row: (position, line, scale) counted from 1, then (position, line, unused)
        /// of the end point; the end point's (position, line) is also the line's grid location.
        std::shared_ptr<double> lines;
        std::uint32_t line_rows = 0;  ///< even
        /// One row of 2 values per band; column 1 is the band's distance along a line, in line-scale units.
        std::shared_ptr<double> bands;
        std::uint32_t band_count = 0;
        std::uint32_t line_length = 0;  ///< values per frame line
        std::uint32_t line_count = 0;   ///< lines per frame
        double step = 0;                ///< grid spacing, frame pixels
        double rotation_deg = 0;        ///< turns the line grid locations about the frame origin
        std::uint32_t shift_x = 0;      ///< grid origin on the position axis
        std::uint32_t shift_y = 0;      ///< grid origin on the line axis
        std::uint32_t width = 0;        ///< samples across a line
        double readout_offset = 0;      ///< added to every band distance
        double line_offset = 0;
        double position_offset = 0;
        bool sum_mode = false;  ///< band value = window total (else total / width)
    };

    /// Builds the line, grid and neighbour tables. Throws exception_invalid_value unless grid_n = grid_m >= 1 and
    /// band_count, line_rows / 2 and width are at least 1. The tables must hold 3 * line_rows and 2 * band_count
    /// values.
    explicit Worker407(Geometry geometry);
    ~Worker407();
    Worker407(const Worker407&) = delete;
    Worker407& operator=(const Worker407&) = delete;

    std::uint32_t line_total() const;  ///< L = line_rows / 2
    std::uint32_t band_count() const;
    std::uint32_t grid_size() const;  ///< N

    /// Reads one frame: spectra (L * B, band-major), grid flags (N * N) and cube (N * N * B, bands of a pixel
    /// adjacent). `counter` ends as the number of grid points a flagged line reaches. Throws exception_not_implemented
    /// when `preview` is set, and the readout's exceptions (settings out of their limits).
    void calc(const std::uint16_t* frame, std::vector<double>& cube, std::vector<double>& spectra,
              std::uint32_t* counter, std::uint16_t max_value, std::vector<std::uint16_t>& line_flags,
              std::vector<std::uint16_t>& grid_flags, bool preview);
    /// True when a frame of that size is smaller than a full sensor frame.
    bool check_preview(std::uint64_t columns, std::uint64_t rows) const;
    /// Reads line k into `spectrum` (B values); adds 1 to `counter` when the line is over-illuminated.
    bool Frame2Spec(const std::uint16_t* frame, std::uint32_t k, std::uint32_t* counter, double* spectrum,
                    std::uint16_t max_value) const;
    /// Reads lines 1 to L - 1 into `spectra` (band-major) and sets their line flags.
    void Im2Frame(const std::uint16_t* frame, std::uint32_t* counter, std::vector<double>& spectra,
                  std::uint16_t max_value, std::vector<std::uint16_t>& line_flags);
    /// Adds, for every grid point, the weighted sum of its neighbours' values to `per_grid`.
    bool DeScatter(const double* per_line, double* per_grid) const;
    /// Ors, for every grid point, its neighbours' flags into `per_grid`.
    bool DeScatter_info(const std::uint16_t* per_line, std::uint16_t* per_grid) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::mods::ketrane

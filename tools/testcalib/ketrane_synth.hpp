#pragma once
// Synthetic calibrations of the Ketrane line (KX407) for tests, benchmarks and the demo: the product node with its
// line ("Asspix") and band ("Disp") tables, raw measurements for it, and the hand value of every cube element.
// The geometry is simple enough to compute by hand: one line per grid point ends exactly on it (so the point takes
// that line's spectrum alone), runs along its frame line toward lower positions with its bands `band_spacing`
// pixels apart, and the ramp frame is linear (value = line * line_gain + position * position_gain), so a window
// across a line averages to its centre value.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <halvex/data/fwd.hpp>

namespace halvex::tools::synth {
/// What a synthetic KX407 calibration looks like. The defaults are the sample "kx407-synth".
struct KetraneParameters {
    std::uint32_t frame_positions = 256;  ///< values per raw frame line ("resolution_raw_y")
    std::uint32_t frame_lines = 144;      ///< raw frame lines ("resolution_raw_x")
    std::uint32_t grid = 16;              ///< cube side
    std::uint32_t bands = 125;
    std::uint32_t lines = 500;  ///< assigned-pixel lines with the filler line 0; at least grid * grid + 1
    std::uint32_t width = 5;    ///< samples across a line
    std::uint32_t max_points = 6;
    std::uint32_t max_distance = 3;  ///< below step / 2: extra lines, half a step off the grid, are never neighbours
    std::uint32_t step = 8;
    std::uint32_t shift = 4;
    std::uint32_t band_spacing = 1;  ///< frame pixels between bands ("Asspix" scale)
    unsigned wl_first_nm = 450;
    unsigned wl_step_nm = 2;
    unsigned line_gain = 8;  ///< ramp frame: value = line * line_gain + position * position_gain
    unsigned position_gain = 1;
    unsigned bit_depth = 12;
    std::uint32_t max_over_illuminated = 10;
    std::uint32_t pan_size = 16;  ///< square pan window at (0, 0) of a pan frame twice as wide and high
    std::string display_name = "KX407 Synthetic";
    std::string serial_number = "KX-SYNTH-0001";
    std::string channel_id = "raw";
    std::string pan_channel_id = "pan_raw";  // not "pan": the module's own pan item blocks a new one
    /// Product-node properties to set (added or replaced) or, with no value, to remove.
    std::vector<std::pair<std::string, std::optional<std::string>>> overrides;
};

/// The small camera of the unit tests: a 64 x 48 frame, a 4 x 4 grid, 16 lines and the filler, 5 bands 2 pixels
/// apart, W = 3, K = 3, R = 8, step 10, shift 5, ramp value = line * 64 + position.
KetraneParameters small_ketrane_parameters();

/// The "Asspix" table text (rows separated by "\n"). Throws std::invalid_argument for a geometry that does not fit.
std::string asspix_table(const KetraneParameters& parameters);
/// The "Disp" table text: band j at wavelength (wl_first_nm + j * wl_step_nm) / 1000 and distance j.
std::string disp_table(const KetraneParameters& parameters);
/// The cube wavelengths, nm.
std::vector<std::uint32_t> ketrane_wavelengths(const KetraneParameters& parameters);

/// The calibration document (product node "KX407", a simulated camera, operating modes with the processing
/// capabilities).
std::string ketrane_calibration_document(const KetraneParameters& parameters);
/// The product node's text alone, as the loader would hand it to the module (inside a <configuration>).
std::string ketrane_product_document(const KetraneParameters& parameters);
/// Writes the document as `directory`/init.xml (the directory is created when missing).
void write_ketrane_calibration(const KetraneParameters& parameters, const std::filesystem::path& directory);

/// What a raw KX407 measurement holds.
struct KetraneFrameOptions {
    std::optional<std::uint16_t> flat_value;  ///< every raw value; absent: the ramp
    int pan_bits = 8;                         ///< 8, 16, or 0 for no pan frame
    std::uint16_t pan_value = 100;
    double integration_time_ms = 10.0;
};
/// A raw measurement: the raw frame under the channel id and the pan frame under the pan channel id.
std::shared_ptr<data::Measurement> make_ketrane_measurement(const KetraneParameters& parameters,
                                                            const KetraneFrameOptions& options);

/// The hand value of band j at grid point (r, c) on the ramp frame: the window mean (sum mode: times W).
double ketrane_ramp_value(const KetraneParameters& parameters, std::uint32_t r, std::uint32_t c, std::uint32_t j);
}  // namespace halvex::tools::synth

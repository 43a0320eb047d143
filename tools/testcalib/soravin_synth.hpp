#pragma once
// Synthetic calibrations of the Soravin line for tests, benchmarks and the demo: the calibration document with its
// tables, ramp frames for it, and the value every cube voxel must take.
// The geometry is simple enough to compute by hand. The grid has its positions `step` pixels apart from (`shift`,
// `shift`); assigned pixel (a, b) serves the 2 x 2 block of grid positions 2a, 2a + 1 (along x) and 2b, 2b + 1
// (along y). The legacy criterion compares a grid position with (E.y + 1, E.x + 1) of a segment's end E, so E is
// put where that point is the block's centre: E = (shift + (2b + 0.5) step - 1, shift + (2a + 0.5) step - 1).
// Every position of the block is step / sqrt(2) from it and every other assigned pixel 1.58 step at least;
// "SpecMaxDist" = step then gives each cube pixel exactly one neighbour, weight 1. Segments run 40 pixels along +x and
// end at E; with a dispersion scale of 4 and pixel offsets k / 4, wavelength k is read at whole pixels S.x + k on rows
// E.y - 1, E.y, E.y + 1.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <halvex/data/fwd.hpp>

namespace halvex::tools::synth {
/// What a synthetic Soravin calibration looks like. The defaults are the sample "vn407-synth".
struct SoravinParameters {
    std::uint32_t sensor_width = 2048;
    std::uint32_t sensor_height = 1024;
    std::uint32_t grid = 50;   ///< cube pixels along each side; even, so assigned pixels are grid / 2 per side
    std::uint32_t shift = 40;  ///< sensor position of the first grid position along x and y
    std::uint32_t step = 20;   ///< pixels between grid positions; also "SpecMaxDist"
    std::uint32_t wavelength_count = 125;
    std::string display_name = "VN407 Synthetic";
    std::string serial_number = "VN407-SYNTH-0001";
    std::string channel_id = "raw";  ///< item name of the spectral frame, channel of its simulated camera
};

/// Cube wavelength k, nm: 450 + 2 k (the table holds 0.4505 + 0.002 k µm, truncated on load).
std::uint32_t soravin_wavelength(std::uint32_t k);

/// The calibration document of `parameters`: the product node "SORAVIN" with its tables and properties, a
/// simulated camera and the operating modes, raw processing allowed. Throws std::invalid_argument for a geometry
/// that does not fit the sensor.
std::string soravin_calibration_document(const SoravinParameters& parameters);
/// Writes the document as `directory`/init.xml (the directory is created when missing).
void write_soravin_calibration(const SoravinParameters& parameters, const std::filesystem::path& directory);

/// A raw measurement holding the ramp frame v(x, y) = `base` + x + 2 y (16 bits) under the channel id.
std::shared_ptr<data::Measurement> make_soravin_ramp_measurement(const SoravinParameters& parameters,
                                                                 std::uint16_t base = 1000);

/// The value of cube pixel (`row`, `column`) at wavelength index `k` for the ramp of `base`: base + S.x + k + 2 E.y
/// for the assigned pixel that serves it. Throws std::invalid_argument outside the cube.
std::uint16_t soravin_expected_voxel(const SoravinParameters& parameters, std::uint16_t base, std::uint32_t row,
                                     std::uint32_t column, std::uint32_t k);
}  // namespace halvex::tools::synth

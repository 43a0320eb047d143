#pragma once
// Synthetic calibrations of the Delvane line for tests, benchmarks and the demo: the model records, the calibration
// document that carries them as chunks, raw measurements for it, and the value an interior cube voxel must take.
// The geometry is simple enough to compute by hand: the sensor is split into equal regions, one per channel, the
// target region sits in the middle of each, the homographies shift by whole pixels and the factory offsets too.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/data/fwd.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>

namespace halvex::tools::synth {
/// How the product node lists the cube wavelengths: "wl_min"/"wl_max"/"channels", "wl_vec" or "wl_delta_vec".
enum class WavelengthForm {
    grid,
    list,
    delta_list
};

/// What a synthetic Delvane calibration looks like. The defaults are the sample "delvane1-synth".
struct DelvaneParameters {
    cv::Size sensor{256, 256};  ///< the spectral sensor; a calibration document needs width = height (the simulated
                                ///< camera is square)
    cv::Size roi_grid{4, 4};    ///< lenses across and down: the sensor splits into that many equal regions
    cv::Size target{48, 48};    ///< the cube image; must fit each region with a margin of 4 pixels
    unsigned wl_min = 450;      ///< first cube wavelength, nm
    unsigned wl_max = 750;      ///< last cube wavelength, nm
    unsigned wl_step = 20;      ///< nm between cube wavelengths
    WavelengthForm wavelength_form = WavelengthForm::grid;
    int map_mode = 2;                      ///< 1: the wavelength map is stored; 2: the filter model is
    double lens_k1 = 0.0;                  ///< 0 for an identity lens; a mild barrel or pincushion otherwise
    bool pan_sensor = false;               ///< a second, panchromatic sensor with its own lens and homography
    bool lattice = false;                  ///< a lattice record as well (it selects the lattice engine)
    bool factory_offsets = true;           ///< factory channel (and pan) offsets in the product node
    bool offsets_as_element_text = false;  ///< the offsets tables as element text instead of a value attribute
    std::string display_name = "Delvane1 Synthetic";
    std::string serial_number = "DLV-SYNTH-0001";
    std::string channel_id = "raw";      ///< item name of the spectral frame, channel of its simulated camera
    std::string pan_channel_id = "pan";  ///< item name of the pan frame
};

/// A small camera for tests and fuzz seeds: a 32 x 32 sensor, 2 x 2 channels, an 8 x 8 cube at 500, 550 and 600 nm;
/// the rest as the sample.
DelvaneParameters small_delvane_parameters();

/// A camera of the size of a real Delvane1: a 2048 x 2048 sensor, 4 x 4 channels, a 410 x 410 cube of 101
/// wavelengths (450 to 950 nm by 5); the rest as the sample.
DelvaneParameters realistic_delvane_parameters();

/// A small camera with a rectangular sensor, so that columns and rows cannot be swapped unseen: a 64 x 48 sensor,
/// 2 x 2 channels, a 16 x 12 cube at 8 wavelengths (500 to 640 nm); the rest as the sample. The simulated camera is
/// square, so it has records and frames but no calibration document.
DelvaneParameters rectangular_delvane_parameters();

/// The cube wavelengths, nm.
std::vector<unsigned> wavelengths(const DelvaneParameters& parameters);
/// The side of the square pan frame, pixels.
int pan_frame_size(const DelvaneParameters& parameters);

/// The records a synthetic calibration carries.
struct DelvaneRecords {
    delvane_common::lensCalib::data lens;
    delvane_common::homography::data homography;
    delvane_common::dispersion::data dispersion;  ///< with an empty bad-pixel list
    std::optional<delvane_common::latticeCalib::data> lattice;
    std::optional<delvane_common::lensCalib::data> pan_lens;
    std::optional<delvane_common::homography::data> pan_homography;
    std::optional<std::vector<cv::Point2f>> channel_offsets;  ///< the factory channel offsets, whole pixels
    std::optional<cv::Point2f> pan_offset;                    ///< the factory pan offset
};
/// The records of `parameters`. Throws std::invalid_argument for a geometry that does not fit.
DelvaneRecords make_delvane_records(const DelvaneParameters& parameters);

/// The calibration document of `parameters` (a configuration with the product node, the simulated cameras and the
/// operating modes with the processing capabilities of the module so far). The records are saved by their own `save` in
/// a scratch folder that is removed again. Throws std::invalid_argument for a sensor that is not square.
std::string delvane_calibration_document(const DelvaneParameters& parameters);
/// Writes the document as `directory`/init.xml (the directory is created when missing).
void write_delvane_calibration(const DelvaneParameters& parameters, const std::filesystem::path& directory);

/// What a raw measurement of a synthetic calibration holds.
struct RawFrameOptions {
    int bit_depth = 16;                       ///< 8 or 16 (12-bit counts)
    std::vector<unsigned> channel_values;     ///< the flat value of each region; empty: 100 + 50 * channel
                                              ///< (16-bit) or 10 + 10 * channel (8-bit), wrapping below the top
    std::vector<cv::Point> saturated_pixels;  ///< sensor pixels set to 255 (8-bit) or 4095 (16-bit)
    unsigned pan_value = 1000;                ///< the flat pan frame, when the calibration has a pan sensor
    double integration_time_ms = 10.0;
    std::string calibration_id = "init.xml";                   ///< the unique id of the calibration it was taken with
    std::chrono::system_clock::time_point calibration_date{};  ///< that calibration's factory date
};
/// The value of each region in `options` (the defaults filled in).
std::vector<unsigned> channel_values(const DelvaneParameters& parameters, const RawFrameOptions& options);
/// The raw frame alone: each region flat at its value, the saturated pixels set. Throws std::invalid_argument for
/// another bit depth.
cv::Mat make_raw_frame(const DelvaneParameters& parameters, const RawFrameOptions& options);
/// A raw measurement: the frame under the channel id, its "<channel id>_info" record, and the pan frame with its
/// record when there is a pan sensor. Throws std::invalid_argument for another bit depth.
std::shared_ptr<data::Measurement> make_raw_measurement(const DelvaneParameters& parameters,
                                                        const RawFrameOptions& options);

/// A 16-bit raw frame of a smooth texture at the object distance whose model channel offsets are `offsets` (one
/// per channel): every channel region holds the texture displaced by its offset, so that projecting with those
/// offsets aligns the channels. For an identity lens; the texture is defined everywhere, sampled at sub-pixels.
cv::Mat textured_target_frame(const DelvaneParameters& parameters, const std::vector<cv::Point2f>& offsets);

/// The value of voxel (x, y) at wavelength index `k` of the cube made from flat channels of `values` with the
/// factory offsets (none when the calibration has none) at zoom 1: w_a * v_a + w_b * v_b, the two channels whose
/// local centre wavelengths enclose the wavelength, weighted linearly. Only for an identity lens and a voxel whose
/// every channel sample lies at least one pixel inside its region (all voxels of the cube, with the margin of 4
/// pixels and shifts of at most 1); throws std::invalid_argument otherwise.
double expected_voxel(const DelvaneParameters& parameters, const std::vector<double>& values, int x, int y,
                      std::size_t k);
}  // namespace halvex::tools::synth

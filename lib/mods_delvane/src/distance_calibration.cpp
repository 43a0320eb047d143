// Distance references of a Delvane1: channel offsets measured from a recorded target or computed for a distance,
// stored in the measurement and tested on a uniform frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;

// Gives a measurement the channel offsets that describe its distance, and judges whether they are
// usable. Offsets already stored in the measurement are taken as they are; otherwise they are
// measured from its recorded frame or generated for a distance in millimetres. New offsets are
// saved first and then verified, against the configured limits and by cubalizing a frame filled
// with this one value. Poor offsets are flagged in the measurement but still accepted, so a true
// result does not mean good offsets.
constexpr std::uint16_t test_value = 200;

// The eight item names must stay the same, and in the same order, as those
// processCalibration_distance reads. Otherwise a saved measurement would not be recognised as
// having offsets and would be measured again.
void save(const delvane_common::offsets& offsets, const std::shared_ptr<data::Measurement>& measurement)
{
    offsets.saveToMeasurement(measurement, "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS",
                              "DISTANCE_IS_FACTORY", "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER",
                              "OFFSETS_PAN_INFO_LAYER");
}

// Records the reason as an item of the measurement. The flag alone carries the verdict, since the
// saved offsets stay in place.
void flag_poor(data::Measurement& measurement, const std::string& reason)
{
    measurement.addDataElement(lit::poor_reference_flag_name, {std::make_shared<const data::StringData>(reason)});
}
}  // namespace

bool Delvane1::pimpl::processCalibration_distance(const Delvane1&,
                                                  std::shared_ptr<data::Measurement>& measurement) const
{
    try {
        const delvane_common::offsets stored(measurement.get(), "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM",
                                             "DISTANCE_PAN_OFFSETS", "DISTANCE_IS_FACTORY", "PAN_DIST_ZOOM",
                                             "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
        if (stored) {
            // Only factory offsets become the module's current offsets; others stay with their
            // measurement. Neither kind is verified again on this path.
            if (stored.is_factory()) {
                log_debug(translate("Using this distance as factory default."), "vurex_libs");
                {
                    // This const method may run beside readers of current_offsets, so the
                    // replacement happens under the mutex; the block releases it before logging.
                    const std::scoped_lock lock(offsets_mutex);
                    current_offsets = stored;
                }
                log_debug(translate("Using distance calibration for factory distance. "), "vurex_libs");
            }
            log_debug("distance already has offset vector.");
            return true;
        }
        remove_flags_on_cube_assignment(measurement);
        const auto frame = data::mat_from_measurement(measurement, channel_id);
        if (!frame) {
            log_warning(translate("Measurement does not have data, rejecting."), "vurex_libs");
            return false;
        }
        // Stays empty for a module without a pan channel. With one, a missing pan image rejects
        // the measurement before any offsets are computed or saved.
        std::optional<cv::Mat> pan;
        if (pan_channel_id) {
            pan = data::mat_from_measurement(measurement, *pan_channel_id);
            if (!pan) {
                log_error(
                    translate("Cannot use this measurement for distance calibration, missing panchromatic image."),
                    "vurex_libs");
                return false;
            }
        }
        const auto measured = calib->calculateOffsets(
            *frame, principal_channel, {cross_correl_zoom, cross_correl_resize}, distance_calib_zoom, pan);
        save(measured, measurement);
        return verify_distanceCalib(measured, measurement, *frame);
    } catch (...) {
        // Exceptions end here as false, so the rethrow in Delvane1::processCalibration is not
        // reached for failures in this block.
        common::exception_handler("Distance calibration failed.", common::level::error, false);
        return false;
    }
}

// Needs no recorded image: the dummy frame only supplies the size and channel count of the test.
// Unlike processCalibration_distance it catches nothing, so exceptions reach the caller.
bool Delvane1::pimpl::calcDistanceCalib(double distance_mm, std::shared_ptr<data::Measurement>& measurement) const
{
    log_debug("calcDistanceCalib (Delvane) generate offsets from distance");
    const auto generated = calib->generateOffsets(distance_mm, principal_channel, distance_calib_zoom);
    log_debug("calcDistanceCalib (Delvane) save offsets to measurement");
    save(generated, measurement);
    log_debug("calcDistanceCalib (Delvane) verify distance calibration");
    return verify_distanceCalib(generated, measurement, calib->get_dummy_frame());
}

bool Delvane1::pimpl::verify_distanceCalib(const delvane_common::offsets& offsets,
                                           std::shared_ptr<data::Measurement>& measurement, const cv::Mat& frame) const
{
    log_info(translate("Verify distance calibration."), "vurex_libs");
    const auto limit_x = static_cast<float>(distance_max_offset_x);
    const auto limit_y = static_cast<float>(distance_max_offset_y);
    for (const auto& offset : offsets.get_cube_offsets().value()) {
        // Both directions count, and a value equal to the limit passes: with a limit of 10, an
        // offset of -10 is accepted and -10.5 is poor. The first channel beyond a limit settles
        // the verdict and skips the test cube.
        if (std::abs(offset.x) > limit_x || std::abs(offset.y) > limit_y) {
            log_debug("processCalibration_distance: found bad channel.");
            log_warning(translate("Poor distance calibration, parallax exceeds limits."), "vurex_libs");
            flag_poor(*measurement, "Poor distance calibration, parallax exceeds allowed limits");
            return true;
        }
    }
    log_debug("Testing distance calibration now.");
    // Takes only the dimensions of the given frame; its pixels are not read.
    auto test_frame = data::GenericData<unsigned short>::create(
        static_cast<std::uint64_t>(frame.rows), static_cast<std::uint64_t>(frame.cols),
        static_cast<std::uint64_t>(frame.channels()), data::MemoryFactory::FactoryArgs{});
    auto* values = static_cast<unsigned short*>(test_frame->memory()->get_mutable());
    for (std::uint64_t i = 0, n = test_frame->length(); i < n; ++i)
        values[i] = test_value;
    const auto result = calib->cubalize(test_frame->freeze(), offsets, delvane_common::ProcessingDataType::UInt16);
    const auto* cube = dynamic_cast<const data::GenericData<unsigned short>*>(result.cube.get());
    // The cast gives null both when there is no cube and when its values are not 16-bit. This is
    // the one case that returns false.
    if (cube == nullptr) {
        log_error(translate("Poor distance calibration for unspecified reasons."), "vurex_libs");
        flag_poor(*measurement, "Poor distance calibration for unspecified reasons");
        return false;
    }
    const auto [columns, rows, channels] = calib->get_cube_size();
    const cv::Mat voxels = cube->to_mat_const();
    const auto* cube_values = voxels.ptr<unsigned short>();
    // The cube is scanned as one flat run, so a 410 x 410 x 101 cube means 16,978,100 comparisons.
    // Taking the smaller of the expected size and the buffer length keeps the loop from reading
    // past the buffer.
    for (std::uint64_t i = 0, n = std::min<std::uint64_t>(columns * rows * channels, cube->length()); i < n; ++i) {
        // A uniform frame should stay uniform wherever the shifted channels cover the cube, so one
        // voxel of 199 or 0 is enough to flag the offsets. The scan stops there, which keeps it to
        // one warning and one flag.
        if (cube_values[i] != test_value) {
            log_warning(translate("Distance offsets outside of operation range detected."), "vurex_libs");
            log_info(translate("The distance recorded is invalid at the border of the image. This warning is "
                               "typically produced by calibrating the camera for a too-close distance."),
                     "vurex_libs");
            log_info(translate("Alternatively: One or more channels could not be overlayed due to inconsistent light "
                               "conditions or low contrast in the respective channel."),
                     "vurex_libs");
            flag_poor(*measurement, "Poor distance calibration, it yields positions outside region of interest.");
            break;
        }
    }
    return true;
}
}  // namespace halvex::mods::delvane

#pragma once
// The demo's camera section: the sample calibration's simulated camera, triggered by software and on its own clock.

#include <filesystem>
#include <memory>
#include <ostream>

#include <opencv2/core.hpp>

#include <halvex/factory/calibration.hpp>
#include <halvex/mods/cam.hpp>

namespace halvex::demo {
/// Creates the devices of the sample calibration (copied to "calibrations" beside the executable by the build),
/// waits until its simulated camera is online, takes 3 software-triggered frames and 1 s of frames at 10 fps on
/// the camera's clock, prints each frame's id, capture time and integration time, and writes the last frame into
/// `out_dir` as a 16-bit PNG. Throws what the calibration and the camera throw, exception_invalid_state when the
/// camera does not come online or deliver.
void show_camera(const std::filesystem::path& out_dir, std::ostream& out);

// Shared with the other camera sections.
/// The primary camera of `calibration`, once it is online; prints its name, driver and channel. Throws
/// exception_invalid_state when there is none or it stays offline.
std::shared_ptr<mods::ICam> online_primary_camera(const factory::Calibration& calibration, std::ostream& out);
/// Takes 3 software-triggered frames (10 ms) and 1 s of frames at 10 fps on the camera's clock, prints each
/// frame's id, capture time and integration time, and returns the last 16-bit image. Throws
/// exception_invalid_state when a frame does not come.
cv::Mat take_frames(mods::ICam& camera, std::ostream& out);
}  // namespace halvex::demo

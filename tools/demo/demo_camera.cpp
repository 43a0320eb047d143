/*
 * Drives a camera through its asynchronous interface, first by software trigger and then on its
 * own clock. show_camera loads the calibration, online_primary_camera picks the camera and polls
 * until it is available, and take_frames does the capturing; the last two also serve other camera
 * sections. Settings go through `answered`, which waits for the camera's reply, and frames go
 * through `report`, which checks, prints and copies them. In clock mode the camera's thread and
 * the calling thread share a list of frame ids under a mutex.
 */
#include "demo_camera.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_sections.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
namespace demo_camera_detail {
namespace {
// Limit for a single wait: a setter's answer, the camera coming online, or the next clock frame.
// It starts anew with each wait, so a section as a whole can take longer.
constexpr auto patience = std::chrono::seconds(10);

// Because this never returns, callers can use a pointer right after checking it, as `report` does
// with its record and pixels.
[[noreturn]] void fail(const std::string& what)
{
    throw common::exception_invalid_state(to_wmsg(what), 1);
}

void answered(const mods::setter_result& result, const std::string& what)
{
    if (result.wait_for(patience) != std::future_status::ready) {
        fail("The camera did not answer " + what + ".");
    }
    // The future is ready here, so get() does not block; it rethrows an exception the setter
    // stored, which would otherwise go unnoticed.
    result.get();
}

/// Prints one frame and keeps its image as the last one.
void report(std::ostream& out, const mods::ICam& camera, std::uint64_t id, const mods::frame_data_map& frame,
            cv::Mat& last)
{
    const auto channel = camera.get_channelName();
    // A frame maps names to data: for a channel called "raw", the image is under "raw" and its
    // record under "raw_info". A missing entry and an entry of another type both end up as null
    // and are rejected below.
    const auto info = frame.find(channel + "_info");
    const auto record = info == frame.end() ? nullptr : std::dynamic_pointer_cast<data::CamDataInfo>(info->second);
    const auto image = frame.find(channel);
    const auto pixels = image == frame.end()
                            ? nullptr
                            : std::dynamic_pointer_cast<data::GenericData<unsigned short>>(image->second);
    if (!record || !pixels) {
        fail("Frame " + std::to_string(id) + " came without its image or info record.");
    }
    out << "    frame " << id << "  captured " << common::timestamp_to_string(record->capture_time)
        << "  integration time " << record->integration_time_ms << " ms\n";
    const auto size = pixels->size();
    // cv::Mat takes rows before columns, hence size[1] first. The header only borrows the frame's
    // memory, so clone() is needed for the image to outlive the frame; the const_cast serves the
    // constructor's signature, and the pixels are only read.
    last = cv::Mat(static_cast<int>(size[1]), static_cast<int>(size[0]), CV_16UC1,
                   const_cast<void*>(pixels->get_const_anonymous()))
               .clone();
}
}  // namespace
}  // namespace demo_camera_detail

cv::Mat take_frames(mods::ICam& camera, std::ostream& out)
{
    using namespace demo_camera_detail;
    cv::Mat last;
    answered(camera.set_TriggerMode(data::TriggerMode::Software), "the software trigger mode");
    answered(camera.set_IntegrationTimeFacts(1.0), "the integration time factor");
    answered(camera.set_IntegrationTime(10.0), "the integration time");
    out << "  3 software-triggered frames:\n";
    for (int shot = 0; shot < 3; ++shot) {
        const auto id = camera.trigger();
        // An empty map means that the frame did not come within the timeout.
        auto frame = camera.getData(id, 5000);
        if (frame.empty()) {
            fail("Frame " + std::to_string(id) + " did not arrive.");
        }
        report(out, camera, id, frame, last);
    }

    // On its own clock the camera announces each frame; this thread fetches it, as an acquisition would. The
    // callback runs on the camera's thread and only hands the id over.
    std::mutex mutex;  // guards announced
    std::condition_variable arrived;
    std::vector<std::uint64_t> announced;
    camera.registerDataCallback([&](std::uint64_t id, double) {
        {
            std::scoped_lock lock(mutex);
            announced.push_back(id);
        }
        arrived.notify_all();
    });
    // The callback is already registered and the rate set before the clock starts, so the first
    // frames are announced and come at the intended pace.
    answered(camera.set_FPS(10.0), "the frame rate");
    answered(camera.set_TriggerMode(data::TriggerMode::InternalClock), "the internal clock mode");
    out << "  1 s at 10 fps on the camera's clock:\n";
    std::optional<std::chrono::steady_clock::time_point> first_frame;
    std::size_t taken = 0;
    // The second counts from the first batch, not from the mode switch: if that batch is picked up
    // 0.3 s after the switch, the loop runs until about 1.3 s after it.
    while (!first_frame || std::chrono::steady_clock::now() - *first_frame < std::chrono::seconds(1)) {
        std::vector<std::uint64_t> ids;
        {
            std::unique_lock lock(mutex);
            // The predicate covers ids announced while the previous batch was being fetched, as
            // well as spurious wake-ups.
            if (!arrived.wait_for(lock, patience, [&] { return !announced.empty(); })) {
                // The callback takes the same mutex, so it is released before unregistering; and
                // unregistering precedes `fail`, whose exception ends the locals the callback
                // refers to.
                lock.unlock();
                camera.unregisterDataCallback();
                fail("The camera's clock delivered no frames.");
            }
            // Swapping takes the whole batch and leaves the list empty, so frames are fetched
            // without holding the lock and the camera's thread can go on announcing.
            ids.swap(announced);
        }
        first_frame = first_frame.value_or(std::chrono::steady_clock::now());
        for (const auto id : ids) {
            report(out, camera, id, camera.getData(id, 1000), last);
            ++taken;
        }
    }
    // The clock is stopped before the callback is removed. Frames made after the last swap are not
    // fetched; they show up in the count printed below.
    answered(camera.set_TriggerMode(data::TriggerMode::Software), "the software trigger mode");
    camera.unregisterDataCallback();
    out << "  " << taken << " frames taken until 1 s had passed since the first; " << camera.get_availableFramesCount()
        << " more made while the clock was being stopped\n";

    return last;
}

std::shared_ptr<mods::ICam> online_primary_camera(const factory::Calibration& calibration, std::ostream& out)
{
    using namespace demo_camera_detail;
    std::shared_ptr<mods::ICam> camera;
    // The search does not stop at the first match, so with several primary devices the last one
    // decides, and one that is no ICam leaves the pointer null.
    for (const auto& entry : calibration.get_devices()) {
        if (entry.primary) {
            camera = std::dynamic_pointer_cast<mods::ICam>(entry.device);
        }
    }
    if (!camera) {
        fail("The calibration has no primary camera.");
    }
    out << "  device:        " << camera->get_DisplayName() << " (driver " << camera->get_Plugin() << ", channel \""
        << camera->get_channelName() << "\")\n";
    const auto waiting_since = std::chrono::steady_clock::now();
    while (!camera->get_IsAvailable()) {
        if (std::chrono::steady_clock::now() - waiting_since > patience) {
            fail("The camera did not come online.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the camera's state
    }
    out << "  online, running: " << (camera->get_Run() ? "yes" : "no") << "\n";
    return camera;
}

void show_camera(const std::filesystem::path& out_dir, std::ostream& out)
{
    using namespace demo_camera_detail;
    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "simproduct" / "init.xml";
    const factory::Calibration calibration(read_file(init), "", "simproduct-sample", init.parent_path(), true,
                                           std::nullopt, std::nullopt);
    const auto camera = online_primary_camera(calibration, out);
    const cv::Mat last = take_frames(*camera, out);
    const auto png = out_dir / "simcam_last_frame.png";
    // imwrite reports failure through its result and does not create directories, so `out_dir`
    // must exist. PNG keeps the 16 bits of the CV_16UC1 image.
    if (!cv::imwrite(png.string(), last)) {
        fail("Cannot write " + png.string() + ".");
    }
    out << "  last frame:    " << png.string() << " (" << last.cols << " x " << last.rows << ", 16 bit)\n";
}
}  // namespace halvex::demo

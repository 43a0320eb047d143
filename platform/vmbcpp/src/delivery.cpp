// A camera's delivery thread: turns triggers (or the free-running clock) into frames for its observer.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "world.hpp"

namespace vmbcpp_sim::detail {
namespace {

std::string feature_text(const CameraState& camera, const char* name)
{
    auto it = camera.features.find(name);
    return it == camera.features.end() ? std::string() : it->second.value;
}

// Uses up one count of the fault. With a count of 2, two calls return true, the second erases the
// entry, and the third returns false.
bool take_fault(CameraState& camera, frame_fault kind)
{
    auto it = camera.frame_faults.find(kind);
    if (it == camera.frame_faults.end() || it->second <= 0) {
        return false;
    }
    if (--it->second == 0) {
        camera.frame_faults.erase(it);
    }
    return true;
}

// Runs under the world mutex on a frame already taken off the queue, so the observer later reads
// fields that no longer change.
void fill(CameraState& camera, FrameState& frame)
{
    const auto [width, height] = frame_size(camera);
    const std::string format = feature_text(camera, "PixelFormat");
    const std::size_t bytes = image_bytes(format, width, height);
    frame.id = camera.next_id++;
    frame.width = width;
    frame.height = height;
    frame.format = pixel_format_code(format);
    if (!camera.payload.empty()) {
        frame.image = camera.payload;
    } else {
        frame.image.resize(bytes);
        for (std::size_t k = 0; k < bytes; ++k) {
            // The pattern starts at the frame's id and wraps at 256, so consecutive frames differ:
            // frame 255 begins 255, 0, 1.
            frame.image[k] = static_cast<std::uint8_t>((frame.id + k) & 0xFF);
        }
    }
    frame.filled = frame.image.size();
    frame.status = take_fault(camera, frame_fault::incomplete) ? VmbCPP::VmbFrameStatusIncomplete
                                                               : VmbCPP::VmbFrameStatusComplete;
    if (take_fault(camera, frame_fault::short_image)) {
        // Half of the size computed from format and dimensions; the image buffer itself keeps its
        // full length. The status is chosen separately, so a short frame can still be reported as
        // complete.
        frame.filled = bytes / 2;
    }
    frame.image_fails = take_fault(camera, frame_fault::no_image);
    if (camera.timestamp) {
        frame.timestamp = *camera.timestamp;
    } else {
        const auto since = clock::now() - camera.reset_point;
        frame.timestamp = static_cast<std::uint64_t>(std::chrono::nanoseconds(since).count());
    }
}

// The thread holds the mutex except while it waits or calls the observer. It ends once acquiring
// is cleared or the camera's run number moves on, which keeps a detached thread from serving a
// later run.
void deliver(std::shared_ptr<CameraState> camera, int run)
{
    World& w = world();
    std::unique_lock lock(w.mutex);
    auto due = clock::now();
    while (camera->acquiring && camera->run == run) {
        if (feature_text(*camera, "TriggerMode") != "On") {
            const std::string rate = feature_text(*camera, "AcquisitionFrameRate");
            const double fps = std::max(0.1, std::strtod(rate.c_str(), nullptr));  // empty: the slowest
            const auto now = clock::now();
            if (now < due) {
                w.changed.wait_until(lock, due);
                continue;
            }
            // Advancing from due rather than from now keeps the average rate steady. After a stall
            // at most one second is made up: at 10 fps, a thread 5 s late sends about ten frames
            // in a burst, not fifty.
            due = std::max(due + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps)),
                           now - std::chrono::seconds(1));
        } else if (camera->pending_triggers == 0) {
            w.changed.wait(lock);
            continue;
        } else {
            --camera->pending_triggers;
        }
        // With no frame queued, the trigger or clock tick is spent and counted as skipped.
        if (camera->queued.empty()) {
            ++camera->skipped;
            continue;
        }
        VmbCPP::FramePtr frame = std::move(camera->queued.front());
        camera->queued.pop_front();
        fill(*camera, *frame->state());
        ++camera->delivered;
        // A copy of its own, since end_run may clear camera->observer during the callback.
        VmbCPP::IFrameObserverPtr observer = camera->observer;
        camera->in_callback = true;
        lock.unlock();
        try {
            observer->FrameReceived(frame);
        } catch (...) {
            // An observer's exception ends at the API's thread, as a vendor runtime would swallow it.
        }
        // Both are let go before locking, because a destructor run here might call back into the
        // API and need the mutex.
        observer.reset();
        frame.reset();
        lock.lock();
        camera->in_callback = false;
        w.changed.notify_all();
    }
}

}  // namespace

void start_delivery(World&, const std::shared_ptr<CameraState>& camera)
{
    // The caller must have set acquiring and run, and the previous thread must have been moved
    // out: assigning over a joinable std::thread ends the process.
    camera->delivery = std::thread(deliver, camera, camera->run);
    camera->delivery_id = camera->delivery.get_id();
}

}  // namespace vmbcpp_sim::detail

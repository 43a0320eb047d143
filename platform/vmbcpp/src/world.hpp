#pragma once
// The stand-in's one camera world behind one mutex: cameras, their features and acquisition, the list observers
// with their notification thread, faults and the write log.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <VmbCPP/VmbCPP.h>
#include <vmbcpp_sim.hpp>

namespace vmbcpp_sim::detail {

using clock = std::chrono::steady_clock;

struct FeatureState {
    feature_type type = feature_type::integer;
    std::string value;
    std::vector<std::string> entries;
    bool writable = true;
};

struct FrameState {
    std::weak_ptr<CameraState> camera;
    std::vector<std::uint8_t> image;
    std::size_t filled = 0;
    VmbCPP::VmbFrameStatusType status = VmbCPP::VmbFrameStatusComplete;
    bool image_fails = false;
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::uint64_t timestamp = 0;
    int run = 0;  ///< acquisition run that announced it; frames of an earlier run are not queued again
};

struct CameraState {
    camera_spec spec;
    std::map<std::string, FeatureState> features;
    std::weak_ptr<VmbCPP::Camera> handle;  ///< weak: a camera handle keeps its state, not the other way
    bool present = true;
    int access = 0;  ///< 0 closed
    clock::time_point reset_point{};

    // Acquisition run
    bool acquiring = false;
    int run = 0;
    VmbCPP::IFrameObserverPtr observer;
    std::vector<VmbCPP::FramePtr> announced;
    std::deque<VmbCPP::FramePtr> queued;
    std::thread delivery;
    std::thread::id delivery_id;
    bool in_callback = false;
    int pending_triggers = 0;
    std::uint64_t next_id = 0;  // the first frame of a run is 0, as the counting offset expects
    std::uint64_t delivered = 0;
    std::uint64_t skipped = 0;

    // Test controls
    std::vector<std::uint8_t> payload;
    std::optional<std::uint64_t> timestamp;
    std::map<frame_fault, int> frame_faults;
    std::vector<feature_write> writes;
};

struct ListEvent {
    VmbCPP::CameraPtr camera;
    VmbCPP::UpdateTriggerType reason;
};

struct Fault {
    int error = -1;
    int times = -1;
};

struct World {
    std::mutex mutex;
    std::condition_variable changed;
    bool runtime = false;
    bool started = false;
    int startups = 0;
    int shutdowns = 0;
    std::map<std::string, std::shared_ptr<CameraState>> cameras;
    std::vector<VmbCPP::ICameraListObserverPtr> observers;
    std::deque<ListEvent> events;
    std::thread notifier;
    std::thread::id notifier_id;
    bool notifying = false;
    std::map<std::pair<std::string, std::string>, Fault> faults;
};

World& world();

/// The injected error of a call, or 0; counts the call against a limited fault. Caller holds the world mutex.
int fault(World& w, const std::string& object, const std::string& operation);
/// The camera's error for a call that needs it open: -5 when closed, else its injected fault. Caller holds the
/// mutex.
int camera_call(World& w, const CameraState& camera, const std::string& operation);

/// Starts the list observers' notification thread. Caller holds the mutex.
void start_notifier(World& w);

/// Queues a list event and starts the notification thread if needed. Caller holds the mutex.
void post_event(World& w, std::unique_lock<std::mutex>& lock, const std::shared_ptr<CameraState>& camera,
                VmbCPP::UpdateTriggerType reason);

/// Ends the camera's acquisition run: the delivery thread is joined after `lock` is released (unless it is the
/// calling thread), so a running FrameReceived has returned when this returns. Takes and gives back `lock`.
void end_run(World& w, std::unique_lock<std::mutex>& lock, CameraState& camera);

/// The standard features of a camera with its spec's changes.
std::map<std::string, FeatureState> standard_features(const camera_spec& spec);

/// Pixel width and height of the camera's next frame.
std::pair<std::uint32_t, std::uint32_t> frame_size(const CameraState& camera);

/// Starts the camera's delivery thread for the current run. Caller holds the mutex.
void start_delivery(World& w, const std::shared_ptr<CameraState>& camera);

std::string format_double(double value);

}  // namespace vmbcpp_sim::detail

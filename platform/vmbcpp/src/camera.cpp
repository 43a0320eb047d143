// Camera: identity, opening and closing, feature lookup and the frames of continuous acquisition.
#include <algorithm>
#include <string>

#include "world.hpp"

namespace VmbCPP {

using vmbcpp_sim::detail::camera_call;
using vmbcpp_sim::detail::CameraState;
using vmbcpp_sim::detail::fault;
using vmbcpp_sim::detail::FrameState;
using vmbcpp_sim::detail::world;

// Carries out camera calls against one shared world, whose mutex is held wherever changeable state
// is read or written. Calls that can be made to fail ask for an injected error first or early and
// pass it on as their own result. Starting acquisition opens a new numbered run with fresh frames,
// the observer gets those frames, and QueueFrame hands them back while the same run lasts.
// Stopping, ending capture and closing all go through end_run and differ in what they clear
// afterwards.
FeatureContainer::FeatureContainer(std::shared_ptr<CameraState> camera) : camera_(std::move(camera))
{
}

VmbErrorType FeatureContainer::GetFeatureByName(const char* name, FeaturePtr& feature)
{
    // Checked before the name is joined into the fault key, since building a string from a null
    // pointer is undefined.
    if (name == nullptr) {
        return VmbErrorBadParameter;
    }
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "GetFeatureByName")) {
        return static_cast<VmbErrorType>(error);
    }
    // Second fault lookup, keyed by camera and feature: for camera "cam1" and name "Gain" the key
    // is "cam1/Gain". It comes before the existence check, so a fault can also be set on a feature
    // the camera lacks.
    if (const int error = fault(w, camera_->spec.id + "/" + name, "GetFeatureByName")) {
        return static_cast<VmbErrorType>(error);
    }
    if (camera_->features.count(name) == 0) {
        return VmbErrorNotFound;
    }
    // The handle keeps the camera state and the name, not a value. On every error path the
    // caller's pointer stays as it was.
    feature = std::make_shared<Feature>(camera_, name);
    return VmbErrorSuccess;
}

Camera::Camera(std::shared_ptr<CameraState> state) : FeatureContainer(std::move(state))
{
}

VmbErrorType Camera::GetID(std::string& id) const
{
    id = camera_->spec.id;  // fixed when the world was built
    return VmbErrorSuccess;
}

// Needs no open camera, so a listed camera can be identified before Open. On a fault the output
// string is left untouched.
VmbErrorType Camera::GetModel(std::string& model) const
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = fault(w, camera_->spec.id, "GetModel")) {
        return static_cast<VmbErrorType>(error);
    }
    model = camera_->spec.model;
    return VmbErrorSuccess;
}

VmbErrorType Camera::GetSerialNumber(std::string& serial) const
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = fault(w, camera_->spec.id, "GetSerialNumber")) {
        return static_cast<VmbErrorType>(error);
    }
    serial = camera_->spec.serial;
    return VmbErrorSuccess;
}

VmbErrorType Camera::Open(VmbAccessModeType access)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        return VmbErrorApiNotStarted;
    }
    if (!camera_->present) {
        return VmbErrorNotFound;
    }
    if (const int error = fault(w, camera_->spec.id, "Open")) {
        return static_cast<VmbErrorType>(error);
    }
    // Mode 0 has to be refused, because a stored access of 0 is what marks the camera as closed.
    if (access != VmbAccessModeFull && access != VmbAccessModeRead) {
        return VmbErrorBadParameter;
    }
    // A second Open fails whatever mode it asks for, until Close sets the access back to 0.
    if (camera_->access != 0) {
        return VmbErrorInvalidCall;
    }
    if (access == VmbAccessModeFull && !camera_->spec.full_access) {
        return VmbErrorInvalidAccess;
    }
    camera_->access = access;
    // Camera timestamps count from this point, so each successful Open restarts them.
    camera_->reset_point = vmbcpp_sim::detail::clock::now();
    return VmbErrorSuccess;
}

VmbErrorType Camera::Close()
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    if (camera_->access == 0) {
        return VmbErrorDeviceNotOpen;
    }
    // An injected error returns before anything changes, leaving the camera open and a run in
    // progress.
    if (const int error = fault(w, camera_->spec.id, "Close")) {
        return static_cast<VmbErrorType>(error);
    }
    // end_run gets the lock itself, hence unique_lock here: a running FrameReceived may need the
    // mutex, for instance in QueueFrame, before it can return.
    vmbcpp_sim::detail::end_run(w, lock, *camera_);
    camera_->announced.clear();
    camera_->access = 0;
    return VmbErrorSuccess;
}

VmbErrorType Camera::StartContinuousImageAcquisition(int count, const IFrameObserverPtr& observer, FrameAllocationMode)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "StartContinuousImageAcquisition")) {
        return static_cast<VmbErrorType>(error);
    }
    if (count <= 0 || !observer) {
        return VmbErrorBadParameter;
    }
    // A delivery thread not yet joined blocks a new start even when acquiring is already false.
    if (camera_->acquiring || camera_->delivery.joinable()) {
        return VmbErrorInvalidCall;
    }
    // Frames kept from an earlier run carry the old number: one from run 1 is refused by
    // QueueFrame once this makes it 2.
    ++camera_->run;
    camera_->announced.clear();
    camera_->queued.clear();
    for (int i = 0; i < count; ++i) {
        auto state = std::make_shared<FrameState>();
        state->camera = camera_;
        state->run = camera_->run;
        auto frame = std::make_shared<Frame>(state);
        camera_->announced.push_back(frame);
        // Both lists share the same frame objects, so a count of 3 starts with 3 announced and 3
        // queued.
        camera_->queued.push_back(frame);
    }
    camera_->observer = observer;
    camera_->next_id = 0;
    // Triggers left over from the previous run must not produce frames in this one.
    camera_->pending_triggers = 0;
    camera_->acquiring = true;
    vmbcpp_sim::detail::start_delivery(w, camera_);
    return VmbErrorSuccess;
}

VmbErrorType Camera::StopContinuousImageAcquisition()
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "StopContinuousImageAcquisition")) {
        return static_cast<VmbErrorType>(error);
    }
    vmbcpp_sim::detail::end_run(w, lock, *camera_);
    camera_->announced.clear();
    return VmbErrorSuccess;
}

VmbErrorType Camera::QueueFrame(const FramePtr& frame)
{
    if (!frame) {
        return VmbErrorBadParameter;
    }
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "QueueFrame")) {
        return static_cast<VmbErrorType>(error);
    }
    // The frame refers to its camera weakly, as the camera already owns its frames; an expired
    // reference locks to null and fails the comparison.
    if (frame->state()->camera.lock() != camera_ || !camera_->acquiring || frame->state()->run != camera_->run) {
        return VmbErrorInvalidCall;  // not announced here, or revoked with its run
    }
    // Queuing a frame twice would let one buffer be filled again while the observer still holds
    // it.
    if (std::find(camera_->queued.begin(), camera_->queued.end(), frame) != camera_->queued.end()) {
        return VmbErrorInvalidCall;
    }
    camera_->queued.push_back(frame);
    w.changed.notify_all();
    return VmbErrorSuccess;
}

// Unlike StopContinuousImageAcquisition, leaves the announced list in place for RevokeAllFrames to
// clear.
VmbErrorType Camera::EndCapture()
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "EndCapture")) {
        return static_cast<VmbErrorType>(error);
    }
    vmbcpp_sim::detail::end_run(w, lock, *camera_);
    return VmbErrorSuccess;
}

VmbErrorType Camera::FlushQueue()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "FlushQueue")) {
        return static_cast<VmbErrorType>(error);
    }
    // The frames stay announced, and QueueFrame takes them again while their run lasts.
    camera_->queued.clear();
    return VmbErrorSuccess;
}

VmbErrorType Camera::RevokeAllFrames()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (const int error = camera_call(w, *camera_, "RevokeAllFrames")) {
        return static_cast<VmbErrorType>(error);
    }
    camera_->queued.clear();
    camera_->announced.clear();
    return VmbErrorSuccess;
}

}  // namespace VmbCPP

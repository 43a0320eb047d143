/*
 * Turns the API's camera list notifications into calls of the handlers set by the link. Each
 * notification is logged, but a handler runs only for plugging in or out, and only when the id
 * matches the link's camera.
 */
#include "vimba/camera_list_observer.hpp"

#include <halvex/common/log.hpp>

namespace halvex::mods::vimba::detail {

void CameraListObserver::CameraListChanged(VmbCPP::CameraPtr camera, VmbCPP::UpdateTriggerType reason)
{
    std::string id;
    {
        // Held for the id query only; a camera whose id cannot be read goes on with an empty id.
        std::lock_guard sdk(*sdk_mutex_);
        if (!camera || camera->GetID(id) != VmbCPP::VmbErrorSuccess) {
            id.clear();
        }
    }
    std::function<void()> handler;
    bool ours = false;
    {
        // The handler is copied under the lock and called after it, so it may itself call
        // set_handlers without a deadlock.
        std::lock_guard lock(fields_mutex_);
        ours = id == camera_id_;
        if (reason == VmbCPP::UpdateTriggerPluggedIn) {
            handler = on_plugged_in_;
        } else if (reason == VmbCPP::UpdateTriggerPluggedOut) {
            handler = on_plugged_out_;
        }
    }
    switch (reason) {
    case VmbCPP::UpdateTriggerPluggedIn: log_debug("Vimba camera plugged in: " + id); break;
    case VmbCPP::UpdateTriggerPluggedOut: log_debug("Vimba camera plugged out: " + id); break;
    case VmbCPP::UpdateTriggerOpenStateChanged: log_debug("Vimba camera was opened/closed: " + id); return;
    default: log_debug("Vimba camera had unknown state change: " + id); return;
    }
    if (ours && handler) {
        handler();
    }
}

// Replaces id and handlers under one lock, so a notification never sees a new id with old
// handlers.
void CameraListObserver::set_handlers(std::string camera_id, std::function<void()> on_plugged_in,
                                      std::function<void()> on_plugged_out)
{
    std::lock_guard lock(fields_mutex_);
    camera_id_ = std::move(camera_id);
    on_plugged_in_ = std::move(on_plugged_in);
    on_plugged_out_ = std::move(on_plugged_out);
}

}  // namespace halvex::mods::vimba::detail

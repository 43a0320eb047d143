#pragma once
// Tells a link that its camera was plugged in or out, on the API's notification thread.
#include <functional>
#include <mutex>
#include <string>

#include "vimba/vmbcpp.hpp"

namespace halvex::mods::vimba::detail {

/// Registered with the API once per link and unregistered by the link's destructor, so no notification reaches a
/// destroyed link. The handlers run on the API's thread without the SDK mutex.
class CameraListObserver : public VmbCPP::ICameraListObserver {
public:
    explicit CameraListObserver(std::mutex* sdk_mutex) : sdk_mutex_(sdk_mutex) {}

    void CameraListChanged(VmbCPP::CameraPtr camera, VmbCPP::UpdateTriggerType reason) override;

    /// The link's camera and what to do when it comes and goes; empty handlers do nothing.
    void set_handlers(std::string camera_id, std::function<void()> on_plugged_in, std::function<void()> on_plugged_out);

private:
    std::mutex* sdk_mutex_;
    std::mutex fields_mutex_;  // the link sets the fields while the API may be calling
    std::string camera_id_;
    std::function<void()> on_plugged_in_;
    std::function<void()> on_plugged_out_;
};

}  // namespace halvex::mods::vimba::detail

#pragma once
// Turns every frame the API delivers for one camera into the frame's data map, inline on the API's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <halvex/common/locked_type.hpp>
#include <halvex/mods/device_types.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include "vimba/vmbcpp.hpp"

namespace halvex::mods::vimba {

/// Holds copies of what it needs, never the link, so it may outlive the link inside the API. Every frame goes back
/// to the camera; every failure after a complete frame raises a dropped-frame event; nothing leaves it.
class VimbaFrameObserver : virtual public VmbCPP::IFrameObserver {
public:
    using data_callback_t = std::function<void(frame_data_map, unsigned, double)>;
    struct VimbaFrameObserverArgs_t {
        std::string display_name;
        data_callback_t data_callback;
        std::shared_ptr<common::locked_type<VimbaDeviceState>> state;
        std::chrono::system_clock::time_point timestamp_reset_time;
        std::uint64_t timestamp_reset_ticks = 0;
    };

    VimbaFrameObserver(VmbCPP::CameraPtr camera, const VimbaFrameObserverArgs_t& args,
                       std::shared_ptr<std::atomic<int>> clock_adjustment);
    ~VimbaFrameObserver() override;

    void FrameReceived(const VmbCPP::FramePtr frame) override;
    void processFrame(VmbCPP::FramePtr frame);

private:
    std::string display_name_;
    data_callback_t data_callback_;
    std::shared_ptr<common::locked_type<VimbaDeviceState>> state_;
    std::chrono::system_clock::time_point timestamp_reset_time_;
    std::uint64_t timestamp_reset_ticks_;
    std::shared_ptr<std::atomic<int>> clock_adjustment_;
};

}  // namespace halvex::mods::vimba

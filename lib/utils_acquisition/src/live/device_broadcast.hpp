#pragma once
// Hands a changed device-wide setting to every device of a live context and answers for all of them.
#include <atomic>
#include <memory>

#include <halvex/acquisition/acquisition_state.hpp>
#include <halvex/acquisition/device_map.hpp>
#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/relayed.hpp>

namespace halvex::acquisition {

/// The calls on all devices. Each runs on a detached "DeviceStateUpdate" thread that owns what it uses (it may
/// outlive the context) and answers the state member's promise once every device has answered, unless the caller's
/// future was answered meanwhile or the stop flag is set. The threads are counted while they run (running_threads.hpp).
class device_broadcast {
public:
    using status_future = GenericAcquisitionContext::status_future;

    device_broadcast(device_map devices, std::shared_ptr<common::locked_type<AcquisitionState>> state,
                     std::shared_ptr<std::atomic<bool>> stop);

    /// Hands the value of `member` to every device through `setter`. Called with the state lock held, right after
    /// the member's `set`. Instances: (IDevice, double, clampy<double>), (ICam, double, clampy<double>),
    /// (IDevice, bool, bool), (ICam, bool, bool); the camera forms skip devices that are no camera.
    template <class Device, class Value, class Member>
    void on_all(status_future (Device::*setter)(Value), common::relayed<Member> AcquisitionState::*member,
                status_future caller_future) const;

private:
    device_map devices_;
    std::shared_ptr<common::locked_type<AcquisitionState>> state_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace halvex::acquisition

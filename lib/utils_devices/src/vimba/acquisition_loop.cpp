// The link's periodic pass (reconnect, apply settings, read the temperature), and starting and stopping continuous
// acquisition with a frame observer.
#include <chrono>
#include <limits>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "vimba/feature_names.hpp"
#include "vimba/vimba_device_link.hpp"
#include "vimba/vimba_frame_observer.hpp"

namespace halvex::mods::vimba {
namespace {

/// The frame id that orders the device object to empty its frame store.
constexpr unsigned flush_order = std::numeric_limits<std::uint32_t>::max();
// Number of frames handed to the API when continuous acquisition starts.
constexpr int frames_in_flight = 20;

}  // namespace

// Body of the link's thread: runs until a stop is requested and outlives lost cameras, because
// each pass tries to reconnect first. The SDK mutex is taken separately for the settings and for
// the temperature, so other users of the SDK get a turn in between.
void VimbaDeviceLink::acquisitionLoop()
{
    camera_list_observer->set_handlers(
        camera_id, [this] { declareCameraReconnected(); }, [this] { declareCameraDisconnected(); });
    common::apply_thread_role(communication_role_, "VimbaDeviceHandler");
    log_debug(display_name + " acquisition loop");
    auto last_temperature = std::chrono::steady_clock::now();
    bool read_once = false;
    while (true) {
        if (stop_requested) {
            log_debug(display_name + " acquisition loop terminated");
            return;
        }
        try {
            // Reading and clearing the flag in one step keeps an unplug that is reported during
            // the teardown for the next pass.
            if (unplugged_.exchange(false)) {
                tearDown(false);  // reported by the list observer; done here, where the camera is used
            }
            attemptReconnect();
            if (!camera || stop_requested) {
                log_debug(display_name + " acquisition loop canceled (device link lost or cancellation request)");
                continue;
            }
            if (!camera_disconnected) {
                std::scoped_lock sdk(vimba_sdk_static_mutex);
                updateParams(false);
            }
            const auto now = std::chrono::steady_clock::now();
            // The first pass with a connected camera reads at once. After that the count is cut to
            // whole milliseconds, so 1000.9 ms is not yet due and 1001 ms is.
            const bool due = !read_once ||
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - last_temperature).count() >
                                 1000;
            if (due && !camera_disconnected) {
                try {
                    std::scoped_lock sdk(vimba_sdk_static_mutex);
                    updateTemperature();
                } catch (...) {
                    // A failed read counts as a read too. Without this, the error would come back
                    // on the very next pass with a camera, not after the interval.
                    last_temperature = now;
                    read_once = true;
                    throw;
                }
                last_temperature = now;
                read_once = true;
            }
        } catch (const common::exception_base& e) {
            // The error ends this pass but not the thread: the link is dropped, and the next pass
            // starts again with the reconnect attempt.
            log_debug(display_name + " unhandled exception in device thread: " + e.pretty());
            log_info(wformat(translate("Unhandled exception in acquisition thread of device {1}. Trying to resume.")) %
                         to_wstr_replacing(display_name),
                     "vurex_libs");
            disconnectDevice();
        }
        pause(std::chrono::milliseconds(1));
    }
}

// Starts continuous acquisition and returns false only when the API refuses the start. Needs a
// held camera, and relies on connectDevice having set the timestamp reference that is passed to
// the observer.
bool VimbaDeviceLink::prepareAcquisition()
{
    if (camera_disconnected) {
        camera->FlushQueue();
    }
    double red = 1.0;
    double blue = 1.0;
    bool color = false;
    {
        // Copied in a scope of its own, so the state accessor is released before the slower
        // feature writes.
        const auto settings = state->get_accessor();
        red = settings->balance_red_factor;
        blue = settings->balance_blue_factor;
        color = settings->color;
    }
    if (color) {
        // The ratio applies to the channel chosen by the selector, so each selector write must
        // come directly before its ratio.
        get_feature(BalanceRatioSelector, false).set_value("Red", false);
        get_feature(BalanceRatio, false).set_value(red, false);
        get_feature(BalanceRatioSelector, false).set_value("Blue", false);
        get_feature(BalanceRatio, false).set_value(blue, false);
    }
    // Sent before the new observer exists, so the store is emptied of old frames and cannot lose
    // new ones.
    data_callback({}, flush_order, -1.0);

    VimbaFrameObserver::VimbaFrameObserverArgs_t args;
    args.display_name = display_name;
    args.data_callback = data_callback;
    args.state = state;
    args.timestamp_reset_time = timestamp_reset_time;
    args.timestamp_reset_ticks = timestamp_reset_ticks;

    get_feature(AcquisitionMode, false).set_value("Continuous", false);
    // Ends an acquisition that may still be running; the result is ignored because there may be
    // none.
    camera->StopContinuousImageAcquisition();
    VmbCPP::IFrameObserverPtr observer = std::make_shared<VimbaFrameObserver>(camera, args, applied_clock_adjustment);
    if (camera->StartContinuousImageAcquisition(frames_in_flight, observer, VmbCPP::FrameAllocation_AnnounceFrame) !=
        VmbCPP::VmbErrorSuccess) {
        return false;
    }
    printState();
    return true;
}

// A refused stop is only logged: the queue is flushed all the same and the result is true in
// either case.
bool VimbaDeviceLink::stopAcquisition()
{
    log_debug(display_name + " run StopContinuousImageAcquisition");
    if (camera->StopContinuousImageAcquisition() != VmbCPP::VmbErrorSuccess) {
        log_debug(display_name + " Failed to Stop Continous Image Acquisiton");
    }
    camera->FlushQueue();
    return true;
}

// Leaves the camera with no trigger enabled and no fixed frame rate. The mode belongs to the
// selected trigger, so every selector value is visited in turn and switched off.
void VimbaDeviceLink::stopAllTriggerSources()
{
    log_debug(display_name + " stopAllTriggerSources ");
    get_feature(AcquisitionFrameRateEnable, false).set_value(false, false);
    feature_ptr selector = get_feature(TriggerSelector, false);
    feature_ptr mode = get_feature(TriggerMode, false);
    if (!selector.exists() || !mode.exists()) {
        return;
    }
    // An unreadable list is logged by the feature and leaves nothing to switch off.
    for (const auto& value : selector.get_values()) {
        selector.set_value(value, false);
        mode.set_value("Off", false);
    }
}

void VimbaDeviceLink::updateTemperature()
{
    // An empty result keeps the last temperature in the state and does not raise an error, so the
    // link stays up.
    const auto value = get_feature(DeviceTemperature, false).get_value<double>(false);
    if (value) {
        state->get_mutable_accessor()->temperature = *value;
    } else {
        log_error("Could not read device temperature");
    }
}

}  // namespace halvex::mods::vimba

/*
 * Runs one camera connection from construction to destruction. The constructor counts the link
 * into the shared API instance, registers the list observer and starts the worker, which discovers
 * the device and then stays in the acquisition loop. attemptReconnect opens and prepares the
 * camera under the process-wide SDK mutex, and tearDown closes it and leaves `camera` null, the
 * sign that a new connection is needed. The destructor must end the worker before it touches the
 * camera, and it gives back its API count last, because closing needs the API.
 */
#include "vimba/vimba_device_link.hpp"

#include <cstdio>
#include <exception>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/baumer/link_timing.hpp>

#include "link_give_up.hpp"
#include "vimba/feature_names.hpp"

namespace halvex::mods::vimba {
namespace {
namespace keys = common::literals_settings_file;

// Each role's settings are read once per process, by the first link.
const common::thread_role& critical_role()
{
    // Initialisation of a function-local static is thread-safe, so links built at the same moment
    // share one read. If the read throws, the static stays unset and the next link tries again.
    static const common::thread_role role = common::read_thread_role(
        {keys::critical_thread_core_affinity, keys::critical_thread_sched, keys::critical_thread_prio});
    return role;
}

const common::thread_role& communication_role()
{
    static const common::thread_role role = common::read_thread_role(
        {keys::device_thread_core_affinity, keys::device_thread_sched, keys::device_thread_prio});
    return role;
}

constexpr const char* thread_name = "VimbaDeviceHandler";
constexpr int reconnect_attempts = 10;

}  // namespace

VimbaInstance VimbaDeviceLink::vimb;
std::mutex VimbaDeviceLink::vimba_sdk_static_mutex;

VimbaDeviceLink::VimbaDeviceLink(state_ptr& state_in, std::function<void()> restart, data_callback_t data)
    : camera_list_observer(std::make_shared<detail::CameraListObserver>(&vimba_sdk_static_mutex))
{
    // A failed add() must not be matched by a release(), so it is kept apart from the cleanup
    // below, and whatever it throws becomes the one exception callers are told to expect.
    try {
        vimb.add();
    } catch (...) {
        throw common::exception_hardware_malfunction(translate("Unable to initialize hardware drivers"), 1);
    }
    try {
        display_name = state_in->get_accessor()->display_name;
        stop_requested = false;
        state = state_in;
        camera_disconnected = true;
        restart_callback = std::move(restart);
        data_callback = std::move(data);
        configured = false;
        // Registered once for the life of the link and unregistered by the destructor, so no notification reaches
        // a destroyed link.
        VmbCPP::VmbSystem::GetInstance().RegisterCameraListObserver(camera_list_observer);
        observer_registered_ = true;
        // Read here, before the thread exists; the worker only applies them and never fails on them.
        critical_role_ = critical_role();
        communication_role_ = communication_role();
        log_debug(display_name + " DeviceLink starting new worker thread.");
        // Comes last because the worker uses the members set above at once; anything it needs has
        // to be assigned before this line.
        worker_thread = std::thread(&VimbaDeviceLink::worker, this);
    } catch (...) {
        if (observer_registered_) {
            VmbCPP::VmbSystem::GetInstance().UnregisterCameraListObserver(camera_list_observer);
        }
        // The destructor does not run for an object whose constructor threw, so the API count
        // taken above has to be given back here.
        vimb.release();
        throw;
    }
}

VimbaDeviceLink::~VimbaDeviceLink()
{
    request_stop();
    if (worker_thread.joinable()) {
        worker_thread.join();
    }
    camera_list_observer->set_handlers({}, {}, {});
    if (observer_registered_) {
        // Returns once a running notification has returned: none reaches this link afterwards.
        VmbCPP::VmbSystem::GetInstance().UnregisterCameraListObserver(camera_list_observer);
    }
    // A std::exception from stopping the camera is only logged, so that release() below is still
    // reached.
    try {
        tearDown(true);
    } catch (const std::exception& e) {
        log_debug(display_name + " closing -> tear down failed: " + e.what());
    }
    vimb.release();
}

bool VimbaDeviceLink::is_online() const
{
    // Reads atomics only and leaves `camera` alone, since the worker may be replacing that pointer
    // at this moment. The flags are read one after another, so the answer is a snapshot and may be
    // outdated on return.
    return !camera_disconnected && has_camera_ && configured;
}

void VimbaDeviceLink::hold_camera(VmbCPP::CameraPtr held)
{
    camera = std::move(held);
    has_camera_ = camera != nullptr;
}

feature_ptr VimbaDeviceLink::get_feature(const char* const& name, bool quiet) const
{
    return feature_ptr(camera, display_name, name, quiet);
}

void VimbaDeviceLink::worker()
{
    common::apply_thread_role(critical_role_, thread_name);
    log_debug(display_name + " worker started.");
    const char* const dirty = " unhandled exception in device thread. Thread terminated (dirty).";
    try {
        log_debug(display_name + " worker -> searching for deviceID.");
        discoverDevice();
        log_debug(display_name + " worker -> deviceID identified. Starting acquisition loop.");
        acquisitionLoop();
        log_debug(display_name + " worker -> shut down. Readon: cancellation requested (clean)");
        return;
    } catch (const common::exception_base& e) {
        log_debug(display_name + dirty + " Reason: " + e.pretty());
    } catch (const std::exception& e) {
        log_debug(display_name + dirty + " Reason: " + " unhandled exception ('" + e.what() +
                  "'). Implementation error 252524");
    }
    log_fatal(translate("Device thread terminated."), "vurex_libs");
}

// Returns with a camera held or with a stop requested. Each pass makes one attempt under the SDK
// mutex and then pauses; `camera` alone decides afterwards whether to go round again.
void VimbaDeviceLink::attemptReconnect()
{
    if (camera) {
        return;
    }
    int attempt = 0;
    while (!stop_requested) {
        // Set again in each pass because the end of the previous one switched to the communication
        // role.
        common::apply_thread_role(critical_role_, thread_name);
        ++attempt;
        // Ten attempts are made: passes 1 to 10 try to connect, and pass 11 finds 11 > 10 and
        // gives up without trying.
        if (attempt > reconnect_attempts) {
            mods::detail::give_up_link(restart_callback, display_name);
            request_stop();
            common::apply_thread_role(communication_role_, thread_name);
            return;
        }
        {
            // The mutex is not recursive, so nothing called in this block may lock it again,
            // updateParams included.
            std::scoped_lock sdk(vimba_sdk_static_mutex);
            if (attempt == 1) {
                log_debug("Attempting to connect device " + display_name + " ...");
            } else {
                log_warning(display_name + " - failed to connect. Attempt again... " + std::to_string(attempt) + " / " +
                            std::to_string(reconnect_attempts));
            }
            if (!connectDevice()) {
                log_debug(display_name + " device not found ");
            } else {
                log_debug(display_name + " device found. Opening stream");
                if (!prepareAcquisition()) {
                    log_debug(display_name + " Failed to prepare acquisition. Closing device again.");
                    // Clears `camera`, so the check at the end of the pass leads to another
                    // attempt.
                    tearDown(false);
                } else {
                    log_debug(display_name + " acquisition prepared. Synchronizing device settings.");
                    camera_disconnected = false;
                    updateParams(true);
                    log_debug("***    " + display_name + " => online    ***");
                }
            }
        }
        // Without the SDK mutex, or one absent camera would stall every link and the list observer.
        pause(baumer::get_link_timing().reconnect_pause);
        common::apply_thread_role(communication_role_, thread_name);
        if (camera) {
            return;
        }
    }
}

void VimbaDeviceLink::tearDown(bool stop_acquisition)
{
    log_debug(display_name + " tear down");
    if (!camera) {
        return;
    }
    log_debug(display_name + " tear down -> device still valid. Stopping now. ");
    if (stop_acquisition) {
        log_debug(display_name + " tear down -> requested to stop acquisition. Stopping now. ");
        stopAcquisition();
    }
    log_debug(display_name + " tear down -> disconnect device");
    disconnectDevice();
}

void VimbaDeviceLink::disconnectDevice()
{
    if (!camera) {
        return;
    }
    // Capture is ended first so that no frame callback is running when the queue is flushed and
    // the frames are revoked; closing comes last because the other calls need an open camera.
    try {
        camera->EndCapture();
        camera->FlushQueue();
        camera->RevokeAllFrames();
        camera->Close();
    } catch (...) {
        log_fatal("Exception when disconnecting Vimba Device.");
    }
    // Runs after a caught exception too: the camera is let go all the same, and attemptReconnect
    // can start over, as it does nothing while `camera` is set.
    hold_camera(nullptr);
}

void VimbaDeviceLink::declareCameraDisconnected()
{
    // Takes is_online() to false at once, ahead of the worker's teardown.
    camera_disconnected = true;
    unplugged_ = true;  // the worker tears down: it alone uses the camera
}

void VimbaDeviceLink::declareCameraReconnected()
{
    // The acquisition loop's reconnection picks the camera up again.
}

void VimbaDeviceLink::detectConnectionLoss()
{
    std::scoped_lock sdk(vimba_sdk_static_mutex);
    // Loss is assumed until the held id turns up in the list. A listing that fails therefore
    // counts as a loss, and so does having no camera, in which case there is nothing to tear down.
    bool lost = true;
    if (camera) {
        VmbCPP::CameraPtrVector cameras;
        if (VmbCPP::VmbSystem::GetInstance().GetCameras(cameras) != VmbCPP::VmbErrorSuccess) {
            log_debug("Cameras could not be listed");
        } else {
            std::string held;
            camera->GetID(held);
            for (const auto& listed : cameras) {
                std::string id;
                if (listed && listed->GetID(id) == VmbCPP::VmbErrorSuccess && id == held) {
                    lost = false;
                }
            }
        }
    }
    camera_disconnected = lost;
    if (lost && camera) {
        log_debug(display_name + " detectConnectionLoss-> device connection lost. tearing down.");
        tearDown(false);
    }
}

void VimbaDeviceLink::printState() const
{
    static std::mutex print_mutex;  // one dump at a time, whichever link
    std::scoped_lock lock(print_mutex);
    const auto print = [&](const char* const& name) {
        VmbCPP::FeaturePtr feature;
        if (camera->GetFeatureByName(name, feature) != VmbCPP::VmbErrorSuccess) {
            return;  // a feature the camera lacks
        }
        VmbCPP::VmbFeatureDataType type = VmbCPP::VmbFeatureDataUnknown;
        feature->GetDataType(type);
        std::string text;
        if (type == VmbCPP::VmbFeatureDataFloat) {
            double value = 0;
            feature->GetValue(value);
            char buffer[64];
            // Six decimals: 30.5 is logged as '30.500000'. snprintf cuts off what does not fit
            // into 63 characters.
            std::snprintf(buffer, sizeof buffer, "%f", value);
            text = buffer;
        } else if (type == VmbCPP::VmbFeatureDataBool) {
            bool value = false;
            feature->GetValue(value);
            text = value ? "1" : "0";
        } else if (type == VmbCPP::VmbFeatureDataInt) {
            VmbCPP::VmbInt64_t value = 0;
            feature->GetValue(value);
            text = std::to_string(value);
        } else {
            feature->GetValue(text);
        }
        log_debug(display_name + " " + name + " = \t\t'" + text + "'");
    };
    // A selector decides which entry its dependent features refer to, so each entry has to be
    // selected before the features are read. With TriggerSelector, the available triggers are
    // selected in turn and the source, activation and mode of each are logged.
    const auto each_entry = [&](const char* const& selector, const std::vector<const char*>& names) {
        feature_ptr select = get_feature(selector, true);
        if (!select.exists()) {
            return;
        }
        const auto remembered = select.get_value<std::string>(false);
        for (const auto& entry : select.get_values()) {
            select.set_value(entry, false);
            for (const char* const& name : names) {
                print(name);
            }
        }
        // Puts back the selector's earlier entry, since the walk above leaves the last one
        // selected in the camera. If the earlier entry could not be read, there is nothing to
        // restore.
        if (remembered) {
            select.set_value(*remembered, false);
        }
    };
    print(AcquisitionFrameRateEnable);
    print(AcquisitionFrameRate);
    each_entry(LineSelector, {LineSelector, LineMode, LineSource});
    each_entry(TriggerSelector, {TriggerSelector, TriggerSource, TriggerActivation, TriggerMode});
    print(AcquisitionMode);
    print("AcquisitionStatus");
}

}  // namespace halvex::mods::vimba

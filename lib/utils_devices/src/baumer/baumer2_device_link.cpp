/*
 * Owns the connection to one camera and the thread that keeps it alive. The worker finds the
 * device once and then runs the acquisition loop; detectConnectionLoss closes a lost camera, and
 * attemptReconnect opens, prepares and announces it again. A null device pointer is the sign that
 * a connection is needed, and offline is the sign that the present one is to be dropped. All links
 * in the process share the SDK instance, which is counted, and one mutex for SDK calls.
 * Destruction must stop and join the worker before the device is closed.
 */
#include "baumer2_device_link.hpp"

#include <atomic>
#include <exception>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/baumer/link_timing.hpp>

#include "link_give_up.hpp"

namespace halvex::mods::baumer {
namespace {
namespace keys = common::literals_settings_file;

// Each role's settings are read once per process, by the first link.
const common::thread_role& driver_role()
{
    // Initialisation of a local static is thread-safe, so links created at the same time read the
    // settings once. If reading throws, the static stays unset and the next call tries again.
    static const common::thread_role role = common::read_thread_role(
        {keys::driver_thread_core_affinity, keys::driver_thread_sched, keys::driver_thread_prio});
    return role;
}

const common::thread_role& communication_role()
{
    static const common::thread_role role = common::read_thread_role(
        {keys::device_thread_core_affinity, keys::device_thread_sched, keys::device_thread_prio});
    return role;
}

// Attempts 1 to 10 are carried out; the eleventh pass of the loop gives up.
constexpr int reconnect_attempts = 10;

// One observer for the whole process. It is atomic because it may be replaced while the worker of
// a link is calling it.
std::atomic<void (*)()> change_observer{nullptr};

/// Takes one link off the count; the last one releases the SDK.
void release_instance() noexcept
{
    // Runs in the destructor and in the failure path of the constructor, neither of which can pass
    // on a second error, so SDK and standard exceptions end in the log.
    try {
        auto count = Baumer2DeviceLink::baum.counter->get_mutable_accessor();
        *count -= 1;
        // The counter stays locked during the release. A link constructed at this moment waits,
        // then finds 0 and loads the SDK afresh instead of using one that is being released.
        if (*count == 0) {
            log_debug("Releasing BGAPI2 instance");
            BGAPI2::SystemList::GetInstance();
            BGAPI2::SystemList::ReleaseInstance();
        }
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug("Failed to release BGAPI2 instance. " + sdk::describe(e));
    } catch (const std::exception& e) {
        log_debug(std::string("Failed to release BGAPI2 instance: ") + e.what());
    }
}

}  // namespace

Baumer2DeviceLink::BaumerInstance Baumer2DeviceLink::baum;
std::mutex Baumer2DeviceLink::baumer_sdk_static_mutex;

Baumer2DeviceLink::Baumer2DeviceLink(state_ptr& state_in, std::function<void()> restart, data_callback_t data)
    : image_processor(std::make_shared<BGAPI2::ImageProcessor>())
{
    {
        // The counter is locked until the SDK is loaded, so a second link cannot go ahead with a
        // half-loaded one. It goes up only after success: if loading throws, the count is
        // unchanged and the next link tries again.
        auto count = baum.counter->get_mutable_accessor();
        if (*count == 0) {
            log_debug("Loading BGAPI2 instance");
            try {
                BGAPI2::SystemList::GetInstance()->Refresh(true);
            } catch (const BGAPI2::Exceptions::IException& e) {
                // Reported as the library's own failure, so every caller's handler knows it.
                throw common::exception_shared_lib(
                    to_wmsg(std::string("Baumer GAPI SDK unusable: ") + e.GetErrorDescription().get()), 1);
            }
        }
        *count += 1;
    }
    // From here on this link is counted. A constructor that throws gets no destructor call, so the
    // handler below has to take the link off the count itself.
    try {
        display_name = state_in->get_accessor()->display_name;
        log_debug(display_name + " starting a new instance of DeviceLink");
        serial_number = BGAPI2::String();
        stop_requested = false;
        offline = true;
        restart_callback = std::move(restart);
        data_callback = std::move(data);
        state = state_in;
        device = nullptr;
        data_stream = nullptr;
        // Read here, where a failure can still be reported; the worker only applies them.
        driver_role_ = driver_role();
        communication_role_ = communication_role();
        log_debug(display_name + " DeviceLink starting new worker thread.");
        // The thread starts last, because the worker reads the members set above. Nothing that can
        // throw may follow it: unwinding would destroy a joinable std::thread, which ends the
        // process.
        worker_thread = std::thread(&Baumer2DeviceLink::worker, this);
    } catch (...) {
        release_instance();
        throw;
    }
}

// The order matters. The worker is asked to stop and joined first, so the tear-down has the device
// to itself; the SDK is given up last, since closing the device still needs it.
Baumer2DeviceLink::~Baumer2DeviceLink()
{
    log_debug(display_name + " closing hardware link.");
    log_debug(display_name + " closing -> issue cancellation.");
    request_stop();
    log_debug(display_name + " closing -> waiting for worker to terminate.");
    // Joining a thread that is not joinable would throw, and an exception leaving a destructor
    // ends the process. The handlers around the tear-down are there for the same reason.
    if (worker_thread.joinable()) {
        worker_thread.join();
    }
    log_debug(display_name + " closing -> cleaning up device link.");
    try {
        tearDown(true);
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(display_name + " closing -> tear down failed. " + sdk::describe(e));
    } catch (const std::exception& e) {
        log_debug(display_name + " closing -> tear down failed: " + e.what());
    }
    // Whatever the tear-down did, no job may outlive the link it works for.
    quiesce_frame_path();
    log_debug(display_name + " closing -> hardware link terminated (clean)");
    release_instance();
}

// An open device is not enough: prepared becomes true only after its settings have been applied,
// and tearDown clears it before closing anything. A camera that is still being set up therefore
// counts as offline.
bool Baumer2DeviceLink::is_online() const
{
    return !offline && prepared && device.load() != nullptr && data_stream.load() != nullptr;
}

void Baumer2DeviceLink::set_change_observer(void (*observer)()) noexcept
{
    change_observer = observer;
}

// Does nothing while no observer is set. The observer must not throw, because an exception leaving
// this noexcept function ends the process.
void Baumer2DeviceLink::changed() noexcept
{
    if (auto* const observer = change_observer.load(std::memory_order_acquire)) {
        observer();
    }
}

Baumer2DeviceLink::BaumerInstance::Counter Baumer2DeviceLink::live_links()
{
    return *baum.counter->get_accessor();
}

// The body of the thread. An exception leaving it would end the process, so every kind is caught
// and logged. The two orderly ends return early; only the handlers fall through to the fatal
// message at the bottom.
void Baumer2DeviceLink::worker()
{
    log_debug(display_name + " worker started.");
    common::apply_thread_role(driver_role_, "BaumerDriver");
    const char* const dirty = " unhandled exception in device thread. Thread terminated (dirty).";
    try {
        log_debug(display_name + " worker -> searching for deviceID.");
        const bool found = discoverDevice();
        if (!found && !stop_requested) {
            // No camera system: the list is loaded once, so no later pass could find one.
            log_debug(display_name + " worker -> no Baumer camera system. Worker ended.");
            return;
        }
        log_debug(display_name + " worker -> deviceID identified. Starting acquisition loop.");
        acquisitionLoop();
        log_debug(display_name + " worker -> shut down. Readon: cancellation requested (clean)");
        return;
    } catch (const common::exception_base& e) {
        log_debug(display_name + dirty + " Reason: " + e.pretty());
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(display_name + dirty + " Reason: " + sdk::describe_short(e));
    } catch (const std::exception& e) {
        log_debug(display_name + dirty + " Reason: " + " unhandled exception ('" + e.what() +
                  "'). Implementation error 252524");
    } catch (...) {
        log_debug(display_name + dirty + " Reason: unknown exception. Implementation error 252524");
    }
    log_fatal(translate("Device thread terminated."), "vurex_libs");
}

// Looks for a loss in two ways, by asking whether device and interface are still open and by
// polling the interface for a removal event. The tear-down at the end also serves an offline flag
// raised elsewhere, for instance when prepareAcquisition could not stop the camera.
void Baumer2DeviceLink::detectConnectionLoss()
{
    BGAPI2::Device* const current = device;
    if (!offline && current != nullptr) {
        try {
            BGAPI2::Interface* const parent = current->GetParent();
            if (!current->IsOpen() || !parent->IsOpen()) {
                log_debug(display_name + " device connection lost, detected by device link");
                offline = true;
            } else {
                BGAPI2::Events::PnPEvent event;
                bool arrived = false;
                {
                    // Held for the poll only, with a timeout of 5 ms. A software trigger waits for
                    // the same mutex, so a longer timeout here would delay triggers.
                    std::scoped_lock lock(baumer_sdk_static_mutex);
                    arrived = parent->GetPnPEvent(&event, 5);
                }
                // An interface reports on all cameras attached to it. The serial number keeps this
                // link from going offline when a neighbouring camera is unplugged.
                if (arrived && event.GetPnPType() == BGAPI2::Events::PNPTYPE_DEVICEREMOVED &&
                    event.GetSerialNumber() == serial_number) {
                    log_debug(display_name +
                              " detectConnectionLoss -> device connection lost, detected by interface's PNP signal.");
                    log_debug(display_name + " device connection lost. Issuing re-connect.");
                    log_debug("!!!    " + display_name + " => offline    !!!");
                    offline = true;
                }
            }
        } catch (const BGAPI2::Exceptions::IException& e) {
            // A failed poll is reported but does not count as a lost connection, so the link stays
            // as it is.
            log_debug("Failed to poll PNP event. " + sdk::describe(e));
            log_error(wformat(translate("Internal error on device {1}, could not poll interface's PNP event.")) %
                          to_wstr_replacing(display_name),
                      "vurex_libs");
        }
    }
    if (offline && device.load() != nullptr) {
        log_debug(display_name + " detectConnectionLoss-> device connection lost. tearing down.");
        // The camera is gone, so it is not asked to stop; stream and device are only closed.
        tearDown(false);
    }
}

// Returns at once apart from the thread roles if a device is present. Otherwise it repeats
// connecting, opening the stream and preparing until one round succeeds, a stop is requested or
// the attempts run out. The thread has the driver role meanwhile and returns to the communication
// role at the end.
void Baumer2DeviceLink::attemptReconnect()
{
    common::apply_thread_role(driver_role_, "BaumerDriver");
    if (device.load() == nullptr) {
        int attempt = 0;
        while (!stop_requested) {
            ++attempt;
            if (attempt > reconnect_attempts) {
                mods::detail::give_up_link(restart_callback, display_name);
                request_stop();
                break;
            }
            if (attempt == 1) {
                log_debug("Attempting to connect device " + display_name + " ...");
            } else {
                log_debug(display_name + " - failed to connect. Attempt again... " + std::to_string(attempt) + " / " +
                          std::to_string(reconnect_attempts));
            }
            if (!connectDevice()) {
                log_debug(display_name + " device not found ");
            } else {
                log_debug(display_name + " device found. Opening stream");
                if (!openStream()) {
                    log_debug(display_name + " Failed to open stream. Closing device again.");
                    // Closing sets device back to null, which is what makes the loop below go
                    // round again.
                    tearDown(false);
                } else {
                    log_debug(display_name + " stream running. Preparing acquisition.");
                    if (!prepareAcquisition()) {
                        log_debug(display_name + " Failed to prepare acquisition. Closing device again.");
                        tearDown(false);
                    } else {
                        log_debug(display_name + " acquisition prepared. Synchronizing device settings.");
                        update_params(true, false);  // a failed stopped scope waits for the next pass
                        // Set after the last settings update and before observers are told, so an
                        // observer that asks is_online gets the new state.
                        prepared = true;
                        log_debug("***    " + display_name + " => online    ***");
                        changed();
                    }
                }
            }
            pause(get_link_timing().reconnect_pause);
            // A device that is still set after the pause has passed all steps, as the failure
            // paths above closed theirs.
            if (device.load() != nullptr) {
                break;
            }
        }
    }
    common::apply_thread_role(communication_role_, "BaumerDeviceLink");
}

// Closes from the inside out: acquisition, stream, device. It may be called again on a closed
// link; device is null then and only closeStream runs.
void Baumer2DeviceLink::tearDown(bool stop_acquisition)
{
    // Cleared first, so is_online already says no while the parts are being closed.
    prepared = false;
    log_debug(display_name + " tear down");
    if (device.load() == nullptr) {
        log_debug(display_name + " tear down -> device already invalid, closing stream");
        closeStream();
        return;
    }
    log_debug(display_name + " tear down -> device still valid. Stopping now. ");
    if (stop_acquisition) {
        log_debug(display_name + " tear down -> requested to stop acquisition. Stopping now. ");
        stopAcquisition();
    }
    log_debug(display_name + " tear down -> closing stream ");
    closeStream();
    log_debug(display_name + " tear down -> disconnect device");
    disconnectDevice();
}

// Each step has its own try, so a camera that has vanished and fails one call still gets the
// others.
void Baumer2DeviceLink::disconnectDevice()
{
    log_debug(display_name + " disconnect device ");
    BGAPI2::Device* const current = device;
    if (current == nullptr) {
        return;
    }
    bool open = false;
    try {
        open = current->IsOpen();
    } catch (...) {
        open = false;  // a camera that cannot tell is treated as closed
    }
    if (open) {
        log_debug(display_name + " disconnect device -> unregister PNP event");
        try {
            current->GetParent()->RegisterPnPEvent(BGAPI2::Events::EVENTMODE_UNREGISTERED);
        } catch (...) {
            log_debug(display_name + " disconnect device  -> failed to unregister PNP event");
        }
        log_debug(display_name + " disconnect device -> unregister device event");
        try {
            current->RegisterDeviceEvent(BGAPI2::Events::EVENTMODE_UNREGISTERED);
        } catch (...) {
            log_debug(display_name + " disconnect device  -> failed to unregister device event");
        }
        log_debug(display_name + " disconnect device  -> closing device");
        // Fetched before the device is closed and declared outside the try, as the next step needs
        // it. It stays null if GetParent throws, and the interface is then left alone.
        BGAPI2::Interface* parent = nullptr;
        try {
            parent = current->GetParent();
            current->Close();
        } catch (...) {
            log_debug(display_name + " disconnect device  problems closing device ");
        }
        log_debug(display_name + " disconnect device  -> closing interface ");
        try {
            if (parent != nullptr) {
                parent->Close();
            }
        } catch (...) {
            log_debug(display_name + " disconnect device  problems closing interface");
        }
    }
    // Cleared even if closing failed. A pointer left behind would keep attemptReconnect from
    // connecting again.
    device = nullptr;
}

}  // namespace halvex::mods::baumer

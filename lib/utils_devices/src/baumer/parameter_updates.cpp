// Applying the settings a caller changed: running state and trigger mode, frame rate, exposure time and gain. Each
// applied change is answered; a failed one stays pending and the link reconnects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"
#include "clock_sync.hpp"

namespace halvex::mods::baumer {
namespace {
using IException = BGAPI2::Exceptions::IException;
using common::relayed_types::update_status;

// Fixed notation with six decimals, so 12.5 becomes 12.500000.
std::string printed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

// The ordinary entry: it holds no SDK lock and allows a full re-initialisation if a pending change
// needs one.
void Baumer2DeviceLink::updateParams(bool force)
{
    update_params(force, true);
}

// A caller that already holds `baumer_sdk_static_mutex` must pass its lock as `sdk_held`, because
// a std::mutex cannot be locked twice by one thread. With `may_prepare` false, a pending change of
// the stopped scope does not start a re-initialisation here.
void Baumer2DeviceLink::update_params(bool force, bool may_prepare, std::unique_lock<std::mutex>* sdk_held)
{
    BGAPI2::Device* const camera = device;
    if (camera == nullptr) {
        log_debug(display_name + " updateParams -> NO DEVICE!!!");
        return;
    }
    if (stop_requested || offline) {
        log_debug(display_name + " updateParams -> CANCELLATION REQUESTED or CONNECTION LOST");
        return;
    }
    // The accessor is a temporary that ends with the condition, so the settings are no longer
    // locked through it when the two calls below run.
    if (may_prepare && state->get_accessor()->variables_scope_stopped.pending()) {
        log_debug(display_name + " updateParams -> needing to re-initialize");
        stopAcquisition();
        prepareAcquisition();
        log_debug(display_name + " updateParams -> done re-initialize");
        return;
    }

    // A failure of the camera: logged with its record, and the link reconnects.
    const auto device_failure = [&](const IException& e, const char* lead, const char* message) {
        log_debug(sdk::record(lead, e));
        log_error(wformat(translate(message)) % to_wstr_replacing(display_name), "vurex_libs");
        offline = true;
    };
    constexpr const char* plain_record = "ExceptionType:    ";
    constexpr const char* start_failed = "Could not start acquisition on device {1}. Try reboot the camera.";
    constexpr const char* stop_failed = "Could not stop acquisition on device {1}. Try reboot the camera.";

    // The SDK mutex before the settings, as on every path of the link.
    std::unique_lock<std::mutex> own_sdk;
    // Declared before `settings`, so it is released after it, the reverse of the order of locking.
    if (sdk_held == nullptr) {
        own_sdk = std::unique_lock(baumer_sdk_static_mutex);
    }
    // Held to the end, SDK calls included. `arrive` waits for it, so no frame is numbered while a
    // resume is half done.
    auto settings = state->get_mutable_accessor();
    // Shifts the host side of the synchronisation, which moves all capture times computed from it:
    // an adjustment of 250 makes them 250 ms later. It is answered so that it isn't added again on
    // the next pass.
    if (settings->clock_adjustment.pending()) {
        settings->sync_host_time += std::chrono::milliseconds(settings->clock_adjustment.value());
        settings->clock_adjustment.answer(update_status::done);
    }

    BGAPI2::DataStream* const stream = data_stream;
    if (force || settings->running.pending()) {
        log_debug(display_name + " updateParams -> update 'running' ");
        // Reached when the preparation was not allowed above or the change came in since. The
        // early return leaves `running` unanswered, so it is taken up again afterwards.
        if (settings->variables_scope_stopped.pending()) {
            log_debug(display_name + " updateParams -> trigger mode was updates, need to execute that first...");
            return;
        }
        bool failed = false;
        log_debug(display_name + " updateParams -> stop stream ");
        try {
            // Camera and stream are stopped even if they are to run on, so each pass through this
            // step starts a new run. The camera stops first and the stream after it.
            camera->GetRemoteNode("AcquisitionStop")->Execute();
            stream->StopAcquisition();
        } catch (const IException& e) {
            device_failure(e, "stopping stream ExceptionType:    ", stop_failed);
            // The stream may still be started below, but the change is not answered, and with the
            // internal or another non-software trigger the camera is not started either.
            failed = true;
        }
        bool resume = false;
        bool done = true;  // false: the step ended early
        try {
            // With software triggers, stream and camera run whatever `running` says, so a pause in
            // this mode still goes through a restart and the resume step.
            const bool software = settings->variables_scope_stopped.value().trigger_mode == data::TriggerMode::Software;
            if (software || settings->running.value()) {
                // Camera and stream are stopped: whatever the SDK still has to deliver, or the frame path still has
                // queued, was made in the run that ends here. Its ids are handed to the new run below.
                begin_run(stream->GetBufferList()->GetAwaitDeliveryCount());
            }
            if (software) {
                log_debug(display_name + " updateParams -> mode is SW, starting stream  and acquisition.");
                // The stream starts before the camera, so it is ready to take buffers when the
                // first frame is sent.
                stream->StartAcquisitionContinuous();
                camera->GetRemoteNode("AcquisitionStart")->Execute();
                resume = true;
            } else if (settings->running.value()) {
                log_debug(display_name + " updateParams -> start stream ");
                stream->StartAcquisitionContinuous();
                if (!failed) {
                    log_debug(display_name + " updateParams -> start device acquisition ");
                    try {
                        camera->GetRemoteNode("AcquisitionStart")->Execute();
                    } catch (const IException& e) {
                        device_failure(e, plain_record, start_failed);
                        failed = true;
                    }
                }
                resume = true;
            } else {
                // A pause leaves `resume` false: offset, last id and synchronisation stay as they
                // are until the next start folds them in.
                log_debug(display_name + " updateParams -> stop device acquisition ");
                try {
                    camera->GetRemoteNode("AcquisitionStop")->Execute();
                    log_debug(display_name + " paused device");
                } catch (const IException& e) {
                    device_failure(e, plain_record, stop_failed);
                    done = false;
                }
            }
        } catch (const IException& e) {
            device_failure(e, plain_record, start_failed);
            done = false;
        }
        if (resume) {
            try {
                log_debug(display_name + " copy block offsets: " + std::to_string(settings->frame_id_offset) + " + " +
                          std::to_string(settings->last_frame_id));
                // Keeps delivered ids rising across runs: an offset of 500 and a last id of 120
                // give 620, so the next run's first frame is 621. Without the reset to 0, a resume
                // with no frame in between would add the 120 again.
                settings->frame_id_offset += settings->last_frame_id;
                settings->last_frame_id = 0;
                // The frames of the triggers still counted belong to the run that ended: lost, not numbered here.
                settings->software_trigger_count = 0;
                impl::sync_helper::synchronize_device(camera, settings->sync_host_time, settings->sync_device_timestamp,
                                                      display_name);
                log_debug(display_name + " resumed device");
                // Zero means no predecessor. The first frame of the new run then cannot count as a
                // step back in time, and it adds no interval to the frame rate.
                settings->last_device_timestamp = 0;
            } catch (const IException& e) {
                device_failure(e, plain_record,
                               "Could not start resync logical counter on device {1}. Try reboot the camera.");
                done = false;
            } catch (const common::exception_hardware_malfunction&) {
                // The synchronisation reports the camera's failure in the library's terms.
                log_error(wformat(translate("Could not start resync logical counter on device {1}. Try reboot the "
                                            "camera.")) %
                              to_wstr_replacing(display_name),
                          "vurex_libs");
                offline = true;
                done = false;
            }
        }
        // Answered only if each part of the step succeeded; otherwise the change remains pending
        // for the time after the reconnect.
        if (done && !failed) {
            settings->running.answer(update_status::done);
        }
    }

    // While a change of the stopped scope is pending, the trigger mode may still change, and with
    // it whether a frame rate applies at all.
    if ((force || settings->fps.pending()) && !settings->variables_scope_stopped.pending()) {
        if (settings->variables_scope_stopped.value().trigger_mode != data::TriggerMode::InternalClock) {
            settings->fps.answer(update_status::done);  // only the internal clock uses a frame rate
        } else {
            try {
                log_debug(display_name + " updateParams -> update FPS limits");
                auto rate = settings->fps.value();
                BGAPI2::Node* const node = camera->GetRemoteNode("AcquisitionFrameRate");
                // The limits become the range that camera and settings share: with a maximum of
                // 100 in the settings and 60 in the camera, `upper` is 60.
                rate.set_limits(std::max(node->GetDoubleMin(), rate.minimum()), rate.maximum());
                const double upper = std::min(node->GetDoubleMax(), settings->fps.value().maximum());
                if (upper != rate.maximum() || std::isnan(rate.value())) {
                    rate.set_limits(rate.minimum(), upper);
                    settings->fps = rate;
                    // The stored intervals were measured under the former rate and would distort
                    // the average.
                    frame_intervals.clear();
                }
            } catch (...) {
                // Not treated as a lost camera: `offline` stays as it is, and the rate is still
                // written below with the limits already known.
                log_error(wformat(translate("Failed to determine numerical limits FPS of device {1}. Using pre-defined "
                                            "values.")) %
                              to_wstr_replacing(display_name),
                          "vurex_libs");
            }
            try {
                log_debug(display_name + " updateParams -> update FPS");
                // Presence is asked first, since a camera without this node needs no switching on
                // and goes straight to the new rate.
                if (camera->GetRemoteNodeList()->GetNodePresent("AcquisitionFrameRateEnable") &&
                    !camera->GetRemoteNode("AcquisitionFrameRateEnable")->GetBool()) {
                    log_debug(display_name + " updateParams -> fps could not be set, because FPS-mode is not enabled. "
                                             "Issue 'prepareAcquisition' now ");
                    // The preparation switches the frame rate on; the rate waits for it.
                    settings->variables_scope_stopped = settings->variables_scope_stopped.value();
                    // Leaves the whole update, so a pending exposure time or gain also waits for a
                    // later call.
                    return;
                }
                const double value = settings->fps.value().value();
                camera->GetRemoteNode("AcquisitionFrameRate")->SetDouble(value);
                settings->fps.answer(update_status::done);
                log_debug(display_name + " set FPS to " + printed(value));
            } catch (const IException& e) {
                device_failure(e, plain_record, "Failed to set FPS on device {1}.");
            }
        }
    }

    // Exposure and gain have a try block each, so a failure of one does not keep the other from
    // being attempted.
    if (force || settings->integration_times.pending()) {
        try {
            log_debug(display_name + " updateParams -> update integration time");
            const double milliseconds = settings->integration_times.value().effective_integration_time.value();
            // The setting is in milliseconds, the camera's node in microseconds: 12.5 is written
            // as 12500.
            camera->GetRemoteNode("ExposureTime")->SetDouble(milliseconds * 1000.0);
            log_debug(display_name + " set integration time to " + printed(milliseconds));
            settings->integration_times.answer(update_status::done);
        } catch (const IException& e) {
            device_failure(e, plain_record, "Failed to set integration time on device {1}.");
        }
    }

    if (force || settings->gain.pending()) {
        try {
            log_debug(display_name + " updateParams -> update gain");
            const double gain = settings->gain.value().value();
            camera->GetRemoteNode("Gain")->SetDouble(gain);
            log_debug(display_name + " set gain to " + printed(gain));
            // Answered after the write, so a value the camera refused stays pending.
            settings->gain.answer(update_status::done);
        } catch (const IException& e) {
            device_failure(e, plain_record, "Failed to set gain on device {1}.");
        }
    }
}

}  // namespace halvex::mods::baumer

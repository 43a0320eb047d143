// Bringing a connected camera into the state its settings describe before acquisition (re)starts: lines, trigger
// mode, binning, pixel format, limits, flips; then the remaining settings through a forced update.
#include <algorithm>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"
#include "clock_sync.hpp"

namespace halvex::mods::baumer {
namespace {
using IException = BGAPI2::Exceptions::IException;
using TriggerModes = data::TriggerMode::TriggerMode;
}  // namespace

namespace acquisition_preparation_detail {  // other link sources of the same unity batch keep helpers of these names
namespace {

constexpr const char* plain_record = "ExceptionType:    ";

// Looks up the text for message at run time and puts the device name in place of {1}. The sink
// decides the severity, so warn and fail share one path and differ only in the logger they pass.
void report(void (*sink)(const wformat&, std::string) noexcept, const char* message, const std::string& name)
{
    sink(wformat(translate(message)) % to_wstr_replacing(name), "vurex_libs");
}
void warn(const char* message, const std::string& name)
{
    report(&log_warning, message, name);
}
void fail(const char* message, const std::string& name)
{
    report(&log_error, message, name);
}

// A mode without an entry in dict2 comes back as its decimal number, so the log line about an
// unknown mode still says which value was asked for.
std::string mode_name(TriggerModes mode)
{
    const auto found = data::TriggerMode::dict2.find(mode);
    return found != data::TriggerMode::dict2.end() ? found->second : std::to_string(static_cast<int>(mode));
}

}  // namespace
}  // namespace acquisition_preparation_detail

// Runs on a camera whose stream is already open, since device and data_stream are used without a
// null check. It takes the SDK mutex itself and std::mutex is not recursive, so the caller must
// not hold it. A refused feature is logged and the remaining steps still run. False comes back
// when the camera could not be stopped, or when a stop request or a lost connection is seen at the
// end; attemptReconnect then tears the device down.
bool Baumer2DeviceLink::prepareAcquisition()
{
    log_debug(display_name + " prepare acquisition");
    // Held until acquisition runs again: a software trigger sent to the stopped camera would give no frame, yet be
    // counted into every later trigger's id.
    std::unique_lock sdk(baumer_sdk_static_mutex);
    {
        // Settings are locked after the SDK mutex, the same order as in Baumer2::trigger; the
        // reverse order in one place could deadlock the two. The lock lasts to the end of this
        // block, so no setter can change a value halfway through the preparation.
        auto settings = state->get_mutable_accessor();
        BGAPI2::Device* const camera = device;
        // Triggers sent before the stop bring no more frames, and Baumer2::trigger adds this count
        // to the ids it returns. With offset 0, last frame 40 and a stale count of 3, the next
        // trigger would return 44; from zero it returns 41.
        settings->software_trigger_count = 0;

        try {
            log_debug(display_name + " prepare Acquisition -> enforce stream and device are not running");
            // The camera stops sending before the host side stops receiving. Both must be done
            // before the steps below, because GenICam cameras commonly lock features such as the
            // pixel format and binning while they stream.
            camera->GetRemoteNode("AcquisitionStop")->Execute();
            data_stream.load()->StopAcquisition();
            settings->running = settings->running.value();
        } catch (const IException& e) {
            log_debug(sdk::record(acquisition_preparation_detail::plain_record, e));
            acquisition_preparation_detail::warn("Problems with device {1}. Stop before preparing acquisition.",
                                                 display_name);
            offline = true;  // a camera that cannot be stopped is reconnected
            return false;
        }
        BGAPI2::NodeMap* const features = camera->GetRemoteNodeList();
        // Optional features are checked with GetNodePresent before they are looked up here. The
        // others have no such check and rely on the try around them to turn an SDK error into a
        // log entry.
        const auto node = [&](const char* name) { return camera->GetRemoteNode(name); };

        if (features->GetNodePresent("Flash")) {
            try {
                log_debug(display_name + " prepare Acquisition -> activating flash");
                node("Flash")->SetValue("On");
            } catch (const IException& e) {
                log_debug(sdk::record("Failed to set Flash. ExceptionType:    ", e));
                acquisition_preparation_detail::warn("Could not activate trigger-out on device {1}.", display_name);
            }
        }

        // Both the line and its source must be configured. With one of them missing the output is
        // left as the camera has it, without a message.
        if (settings->trigger_out_source && settings->trigger_out_line) {
            const std::string& line = *settings->trigger_out_line;
            const std::string& source = *settings->trigger_out_source;
            log_debug(display_name + " prepare Acquisition -> activating trigger out. Line: " + line +
                      "='Output', Source: " + source);
            try {
                // LineMode and LineSource act on whichever line the selector points at, so the
                // selector has to be written first. Otherwise another line would be turned into an
                // output.
                node("LineSelector")->SetString(line.c_str());
                // Lines with a fixed direction do not let the mode be written. Skipping the write
                // keeps an exception from preventing the source from being set.
                if (node("LineMode")->IsWriteable()) {
                    node("LineMode")->SetString("Output");
                }
                node("LineSource")->SetString(source.c_str());
            } catch (const IException& e) {
                log_debug(sdk::record("Failed to set Strobe. ExceptionType:    ", e));
                acquisition_preparation_detail::warn("Could not activate trigger-out on device {1}.", display_name);
            }
        }

        if (settings->roi_height && settings->roi_offset_y) {
            try {
                // Height goes first because the room for the offset is what the height leaves
                // free. On a sensor of 1000 rows read in full only offset 0 fits; once the height
                // is 400, an offset of 300 is accepted.
                node("Height")->SetInt(*settings->roi_height);
                node("OffsetY")->SetInt(*settings->roi_offset_y);
            } catch (const IException&) {
                acquisition_preparation_detail::warn("Could not activate partial sensor readout on device {1}.",
                                                     display_name);
            }
        }

        // One copy serves the trigger mode, the preview binning and the pixel format below, so all
        // three come from the same request.
        const auto scope = settings->variables_scope_stopped.value();
        const TriggerModes mode = scope.trigger_mode;
        // Tells whether the stopped scope may be answered as done. A trigger mode that was set
        // turns it true, and a refused pixel format turns it false again, so both must succeed.
        // Binning, limits and flips have no say in it.
        bool applied = false;
        // Used by the two outer handlers only. A branch that catches its own SDK error logs its
        // own message and clears branch_ok instead, so the user does not get two reports of one
        // failure.
        const auto refused_mode = [&] {
            log_debug(display_name + "'s  trigger mode could not be updated to " +
                      acquisition_preparation_detail::mode_name(mode));
            acquisition_preparation_detail::warn("Could not swtich acquisition mode on device {1}.", display_name);
        };
        try {
            log_debug(display_name + " prepare Acquisition -> setting trigger mode");
            bool branch_ok = true;
            switch (mode) {
            // This branch has no handler of its own, so an SDK error goes straight to the outer
            // one. The frame rate control is switched off to leave the pace to the triggers.
            case data::TriggerMode::Software:
                log_debug(display_name + " trigger mode switching to SOFTWARE");
                node("TriggerMode")->SetValue("On");
                node("TriggerSource")->SetValue("Software");
                if (features->GetNodePresent("AcquisitionFrameRateEnable")) {
                    node("AcquisitionFrameRateEnable")->SetBool(false);
                }
                break;
            case data::TriggerMode::External:
            // Passive is set up exactly like External: the camera waits for a signal on the
            // configured input line.
            case data::TriggerMode::Passive: {
                log_debug(display_name + " prepare Acquisition ->  trigger mode switching to EXTERNAL");
                if (!settings->trigger_in_line) {
                    // Ends in the catch-all handler below, not in the caller. The mode counts as
                    // refused, applied stays false and the preparation goes on with binning.
                    throw common::exception_invalid_state(
                        translate("Trying to switch to external trigger mode but no tiggerInLine is defined."), 1);
                }
                const std::string line = *settings->trigger_in_line;
                // Without a configured activation the camera triggers on the rising edge. The
                // value is written further down only if the camera has a TriggerActivation node.
                const std::string activation = settings->trigger_in_source.value_or("RisingEdge");
                try {
                    log_debug(display_name + " prepare Acquisition -> activating trigger in. Line: " + line +
                              "='Input'" + ", TriggerActivation: '" + activation + "'");
                    log_debug(display_name + " prepare Acquisition -> set trigger source ");
                    node("TriggerSource")->SetValue(line.c_str());
                    log_debug(display_name + " prepare Acquisition -> select line ");
                    // The selector has to point at the trigger line before LineMode is touched, as
                    // the strobe step above may have left it on the output line. Without this the
                    // output would be switched back to an input.
                    node("LineSelector")->SetValue(line.c_str());
                    node("TriggerMode")->SetValue("On");
                    log_debug(display_name + " prepare Acquisition -> set as input ");
                    if (node("LineMode")->IsWriteable()) {
                        log_debug(display_name + " prepare Acquisition -> set as input (writable)");
                        node("LineMode")->SetValue("Input");
                    }
                    log_debug(display_name + " prepare Acquisition -> set " + activation);
                    if (features->GetNodePresent("TriggerActivation")) {
                        log_debug(display_name + " prepare Acquisition -> set " + activation + " (writable)");
                        node("TriggerActivation")->SetValue(activation.c_str());
                    }
                    node("LineSelector")->SetValue(line.c_str());
                    if (node("LineMode")->IsWriteable()) {
                        node("LineMode")->SetValue("Input");
                    }
                } catch (const IException& e) {
                    log_debug(sdk::record(acquisition_preparation_detail::plain_record, e));
                    acquisition_preparation_detail::fail("Could not activate trigger-in on device {1}.", display_name);
                    branch_ok = false;
                }
                break;
            }
            // Both trigger nodes go to Off and the frame rate control is disabled, so neither a
            // signal nor a set rate holds the camera back.
            case data::TriggerMode::Free:
                log_debug(display_name + " trigger mode switching to FREERUNNING");
                try {
                    node("TriggerSource")->SetValue("Off");
                    node("TriggerMode")->SetValue("Off");
                    if (features->GetNodePresent("AcquisitionFrameRateEnable")) {
                        node("AcquisitionFrameRateEnable")->SetBool(false);
                    }
                } catch (const IException& e) {
                    log_debug(sdk::record(acquisition_preparation_detail::plain_record, e));
                    acquisition_preparation_detail::warn("Could not set trigger mode to free-running on device {1}.",
                                                         display_name);
                    branch_ok = false;
                }
                break;
            // Sets the trigger nodes as Free does, but enables the frame rate control where the
            // camera has one, so that the camera paces itself by a set rate.
            case data::TriggerMode::InternalClock:
                log_debug(display_name + " trigger mode switching to INTERNALCLOCK");
                try {
                    node("TriggerSource")->SetValue("Off");
                    node("TriggerMode")->SetValue("Off");
                    if (features->GetNodePresent("AcquisitionFrameRateEnable")) {
                        node("AcquisitionFrameRateEnable")->SetBool(true);
                    }
                    settings->fps = settings->fps.value();
                } catch (const IException& e) {
                    log_debug(sdk::record(" Failed to set trigger mode. ExceptionType:    ", e));
                    acquisition_preparation_detail::warn("Could not set trigger mode to internal clock on device {1}.",
                                                         display_name);
                    branch_ok = false;
                }
                break;
            // An enumerator without a case is not passed on to the caller: the catch-all handler
            // below logs it by number and leaves the scope unanswered.
            default: throw common::exception_enum_not_handled(translate("Unknown trigger mode"), 1);
            }
            // A branch that handled its own SDK error arrives here normally, not by exception, so
            // the flag is needed to keep a failed switch from being recorded as applied.
            if (branch_ok) {
                log_debug(display_name + "'s trigger mode was updated to " +
                          acquisition_preparation_detail::mode_name(mode));
                applied = true;
            }
        } catch (const IException& e) {
            log_debug(sdk::record("Failed to set Trigger mode. ExceptionType:    ", e));
            refused_mode();
        } catch (...) {
            refused_mode();
        }

        const auto hardware = settings->hardware_binning;
        try {
            // A configured horizontal factor other than 1 takes precedence over the preview
            // switch, which is then not looked at. With x 2, y 2 and average set, both factors
            // become 2 and both modes Average; without average the modes become Sum.
            if (hardware.x != 1) {
                log_debug(display_name + " prepare Acquisition -> binning");
                if (features->GetNodePresent("BinningHorizontal")) {
                    node("BinningHorizontal")->SetInt(hardware.x);
                }
                if (features->GetNodePresent("BinningVertical")) {
                    node("BinningVertical")->SetInt(hardware.y);
                }
                // The mode is written only for a factor above 1, since with single pixels there is
                // nothing to sum or average. Cameras without the mode node keep their own way of
                // combining.
                if (hardware.x > 1 && features->GetNodePresent("BinningHorizontalMode")) {
                    if (hardware.average) {
                        log_debug(display_name + "' hw binning mode: avg");
                        node("BinningHorizontalMode")->SetValue("Average");
                    } else {
                        node("BinningHorizontalMode")->SetValue("Sum");
                        log_debug(display_name + "' hw binning mode: sum");
                    }
                }
                if (hardware.y > 1 && features->GetNodePresent("BinningVerticalMode")) {
                    node("BinningVerticalMode")->SetValue(hardware.average ? "Average" : "Sum");
                }
                log_debug(display_name + "'s binning set.");
            } else {
                log_debug(display_name + " prepare Acquisition -> preview mode ");
                // Factor 1 is written to the camera too, which takes back the binning of an
                // earlier preview.
                const int factor = scope.binning ? 2 : 1;
                // The preview needs both directions. Binning only one would halve the picture
                // along one side and distort it.
                if (features->GetNodePresent("BinningHorizontal") && features->GetNodePresent("BinningVertical")) {
                    node("BinningHorizontal")->SetInt(factor);
                    node("BinningVertical")->SetInt(factor);
                    if (factor == 2) {
                        // Averaging keeps the brightness of the unbinned picture: four pixels of
                        // 50 give 50, where a sum would give 200. A camera that lacks either mode
                        // node gets BrightnessCorrection instead, if it has that.
                        if (features->GetNodePresent("BinningHorizontalMode") &&
                            features->GetNodePresent("BinningVerticalMode")) {
                            node("BinningHorizontalMode")->SetValue("Average");
                            node("BinningVerticalMode")->SetValue("Average");
                        } else if (features->GetNodePresent("BrightnessCorrection")) {
                            node("BrightnessCorrection")->SetValue("On");
                        }
                    }
                }
                log_debug(display_name + "'s binning (preview) set.");
            }
        } catch (const IException& e) {
            // A binning failure goes to the debug log only and leaves applied untouched, so the
            // scope can still be answered as done.
            log_debug(sdk::record("Failed to set Binning. ExceptionType:    ", e));
        } catch (...) {
            // the binning stays as the camera has it
        }

        const auto refused_format = [&] {
            log_debug(display_name + "'s pixel format could not be updated to " + scope.pixel_format);
            acquisition_preparation_detail::fail("Could not update pixel format on device {1}.", display_name);
            // Trigger mode and pixel format belong to the same scope. A refused format therefore
            // takes back the success of the mode, and the whole scope stays open.
            applied = false;
        };
        try {
            log_debug(display_name + " prepare Acquisition -> set pixel format");
            node("PixelFormat")->SetValue(scope.pixel_format.c_str());
            log_debug(display_name + "'s pixel format was updated to " + scope.pixel_format);
        } catch (const IException& e) {
            log_debug(sdk::record("Failed to set PixelFormet. ExceptionType:    ", e));
            refused_format();
        } catch (...) {
            refused_format();
        }

        try {
            log_debug(display_name + " prepare Acquisition -> update integration time limits");
            // The limits are changed in a copy that is written back as the last step. If a camera
            // read throws in between, the settings keep their former limits unchanged.
            auto times = settings->integration_times.value();
            auto& effective = times.effective_integration_time;
            BGAPI2::Node* const exposure = node("ExposureTime");
            // The camera counts in microseconds, the settings in milliseconds.
            effective.set_limits(std::max(exposure->GetDoubleMin() / 1000.0, effective.minimum()), effective.maximum());
            // The result is the overlap of both ranges. With settings of 0.05 to 10000 ms and a
            // camera of 20 to 1000000 µs, which is 0.02 to 1000 ms, the lower limit stays 0.05 and
            // the upper one drops to 1000.
            effective.set_limits(effective.minimum(), std::min(exposure->GetDoubleMax() / 1000.0, effective.maximum()));
            settings->integration_times = times;
        } catch (...) {
            acquisition_preparation_detail::fail(
                "Failed to determine numerical exposure time limits of device {1}. Using pre-defined values.",
                display_name);
        }

        try {
            log_debug(display_name + " prepare Acquisition -> update GAIN limits");
            // Works like the exposure limits, on a copy and without a change of unit. Settings of
            // 1 to 48 on a camera that offers 0 to 24 end up as 1 to 24.
            auto gain = settings->gain.value();
            BGAPI2::Node* const camera_gain = node("Gain");
            gain.set_limits(std::max(camera_gain->GetDoubleMin(), gain.minimum()), gain.maximum());
            gain.set_limits(gain.minimum(), std::min(camera_gain->GetDoubleMax(), gain.maximum()));
            settings->gain = gain;
        } catch (...) {
            acquisition_preparation_detail::fail(
                "Failed to determine numerical gain limits of device {1}. Using pre-defined values.", display_name);
        }

        log_debug(display_name + " prepare Acquisition -> set sensor flips");
        const bool has_x = features->GetNodePresent("ReverseX");
        const bool has_y = features->GetNodePresent("ReverseY");
        // A missing feature is an error only when the flip is wanted; when it is off, the camera
        // already does what the settings ask. Each axis has its own try, so a failure in x does
        // not keep y from being set.
        const auto flip = [&](bool present, const char* feature, bool value, const char* lead) {
            if (present) {
                try {
                    node(feature)->SetBool(value);
                } catch (const IException& e) {
                    log_debug(sdk::record(lead, e));
                    acquisition_preparation_detail::fail("Failed to set sensor flip on device {1}.", display_name);
                }
            } else if (value) {
                acquisition_preparation_detail::fail("Failed to set sensor flip on device {1}.", display_name);
            }
        };
        flip(has_x, "ReverseX", settings->flip_x.value(), "Failed to set flip x. ExceptionType:    ");
        flip(has_y, "ReverseY", settings->flip_y.value(), "Failed to set flip y. ExceptionType:    ");

        // Without this answer the request stays pending. A camera that took the trigger mode but
        // refused the pixel format gets no answer here.
        if (applied) {
            settings->variables_scope_stopped.answer(common::relayed_types::update_status::done);
        }
        impl::sync_helper::synchronize_device(camera, settings->sync_host_time, settings->sync_device_timestamp,
                                              display_name);
    }
    // The settings lock ended with the block above, while the SDK mutex is still held and handed
    // over as a pointer. Unlocking it before this call would let a software trigger in while the
    // camera is stopped.
    log_debug(display_name + " prepareAcquisition done, synchronizing camera parameters.");
    // Not entered again from here: a stopped scope that failed waits for the next pass of the loop.
    update_params(true, false, &sdk);
    sdk.unlock();
    // Checked after the forced update, because a stop request or a lost connection may have come
    // up at any point since the start.
    if (stop_requested || offline) {
        log_debug(display_name +
                  " prepareAcquisition -> detected cancellation (request or lost connection). Aborting...");
        return false;
    }
    {
        auto settings = state->get_mutable_accessor();
        // Intervals measured before the stop belong to the old trigger mode and rate, and the
        // pause itself would otherwise count as one long interval.
        frame_intervals.clear();  // guarded by the settings lock
    }
    return true;
}

}  // namespace halvex::mods::baumer

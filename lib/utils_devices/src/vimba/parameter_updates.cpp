// Applying the settings a caller changed to the camera's features and answering each request: applied (0),
// overwritten (1), or failed with the reason in the caller's future.
#include <exception>
#include <optional>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "vimba/feature_names.hpp"
#include "vimba/vimba_device_link.hpp"

namespace halvex::mods::vimba {
namespace {
using common::relayed_types::update_status;
using Mode = data::TriggerMode::TriggerMode;

// Builds the exception without throwing it, so that it can be stored in the future of the one
// request that failed while the remaining settings are still applied.
std::exception_ptr invalid_value()
{
    return std::make_exception_ptr(common::exception_invalid_value(translate("invalid value exception"), 1));
}

// The failure of a trigger mode that is known but could not be set up, as opposed to an
// unsupported one, which gets invalid_value().
std::exception_ptr invalid_state()
{
    return std::make_exception_ptr(common::exception_invalid_state(translate("invalid state exception"), 1));
}

/// Answers `value` when `done`, else fails it with `failure`.
template <class T>
void settle(common::relayed<T>& value, bool done, std::exception_ptr (*failure)())
{
    // The failure is passed as a function and called only when needed, so a successful request
    // builds no exception.
    if (done) {
        value.answer(update_status::done);
    } else {
        value.set_exception(failure());
    }
}

}  // namespace

// Runs one pass over the pending settings in a fixed order: exposure, gain, trigger mode, frame
// rate, pixel format, running, software trigger. The order matters, as the frame rate is capped by
// the exposure and a change to the internal clock makes the frame rate pending. A refused setting
// fails only its own request. With `force` the stored settings are written again, as if each had
// just been changed.
void VimbaDeviceLink::updateParams(bool force)
{
    if (!camera) {
        log_debug(display_name + " updateParams -> NO DEVICE!!!");
        return;
    }
    // Leaving here answers nothing, so pending requests stay pending.
    if (stop_requested || camera_disconnected) {
        log_debug(display_name + " updateParams -> CANCELLATION REQUESTED or CONNECTION LOST");
        return;
    }
    try {
        // Held in an optional so that the lock can be dropped and retaken within the pass. After
        // reset() the earlier reference is dead, which is why each stage takes a new one: s, t,
        // st, last.
        std::optional<common::locked_type<VimbaDeviceState>::mutable_accessor> settings;
        settings.emplace(state->get_mutable_accessor());
        auto& s = *settings;

        // The value is a step added to the running total, not a new total: 5 followed by -2 moves
        // it by 3.
        if (s->clock_adjustment.pending()) {
            applied_clock_adjustment->fetch_add(s->clock_adjustment.value());
            s->clock_adjustment.answer(update_status::done);
        }
        // Assigning a setting its own value marks it pending again, so the steps below write it
        // although nothing changed.
        if (force) {
            s->integration_times = s->integration_times.value();
            s->gain = s->gain.value();
            s->trigger_mode = s->trigger_mode.value();
            s->fps = s->fps.value();
            s->pixel_format = s->pixel_format.value();
            s->running = s->running.value();
        }
        // Exposure and gain are written while the camera keeps running. The frame rate needs a
        // stop only under the internal clock, because in other modes it is not sent to the camera
        // at all.
        const bool stop_first = force || s->trigger_mode.pending() || s->pixel_format.pending() ||
                                (s->fps.pending() && s->trigger_mode.value() == data::TriggerMode::InternalClock);
        if (stop_first) {
            // The state is released before acquisition stops, so it is not held locked during that
            // call.
            settings.reset();
            stopAcquisition();
            settings.emplace(state->get_mutable_accessor());
            (*settings)->running = (*settings)->running.value();  // so the running step restarts as needed
            settings.reset();
            settings.emplace(state->get_mutable_accessor());
            auto& t = *settings;
            // Keeps frame numbers rising across the restart. With offset 100 and last id 25, the
            // offset becomes 125 and the last id 0, so the next number is 126 both before and
            // after. The addition must come before the reset to 0.
            t->frame_id_offset += t->last_frame_id;
            log_debug(display_name + " new offset = " + std::to_string(t->frame_id_offset));
            t->last_frame_id = 0;
        } else {
            settings.reset();
            settings.emplace(state->get_mutable_accessor());
        }
        auto& st = *settings;

        // The setting is in milliseconds and the camera feature in microseconds: 20 ms is written
        // as 20000.
        if (st->integration_times.pending()) {
            const bool done = get_feature(ExposureTime, false)
                                  .set_value(st->integration_times.value().effective_integration_time.value() * 1000.0,
                                             false);
            if (!done) {
                log_debug(display_name + " could not set ExposureTime");
            }
            settle(st->integration_times, done, invalid_value);
        }

        if (st->gain.pending()) {
            // A camera without a Gain feature answers the request as applied, whereas a refused
            // write on an existing feature fails it. exists() is what separates the two cases.
            feature_ptr gain = get_feature(Gain, false);
            if (!gain.exists()) {
                log_debug(display_name + " could not set Gain - not supported by hardware");
                st->gain.answer(update_status::done);
            } else {
                const bool done = gain.set_value(st->gain.value().value(), false);
                if (!done) {
                    log_debug(display_name + " could not set Gain");
                }
                settle(st->gain, done, invalid_value);
            }
        }

        // Existing trigger sources are switched off first, then the output line is set up, then
        // the input for the chosen mode.
        if (st->trigger_mode.pending()) {
            stopAllTriggerSources();
            // The request is answered only once the whole set-up succeeded; any failure fails it.
            bool output_failed = false;
            if (st->trigger_out_line && st->trigger_out_source) {
                // LineSelector goes first because LineSource and LineMode apply to the selected
                // line. Each result is kept separately, so all three writes are attempted even if
                // one fails.
                const bool line = get_feature(LineSelector, false).set_value(*st->trigger_out_line, false);
                const bool source = get_feature(LineSource, false).set_value(*st->trigger_out_source, false);
                const bool mode = get_feature(LineMode, false).set_value("Output", false);
                if (!(line && source && mode)) {
                    log_debug(display_name + " could not set Trigger Out");
                    st->trigger_mode.set_exception(invalid_value());
                    // The request has been answered at this point. The mode is still set up below,
                    // but the flag prevents a second answer to the same request.
                    output_failed = true;
                }
            } else {
                log_debug(display_name + " could not set Trigger Out, mode not configured");
            }
            bool done = false;
            std::exception_ptr (*failure)() = invalid_state;
            switch (st->trigger_mode.value()) {
            case data::TriggerMode::External:
                if (!st->trigger_in_line || !st->trigger_in_activation) {
                    log_debug(display_name + " could not set Trigger In, mode not configured");
                } else {
                    // A failure here is only logged and does not count against the trigger mode.
                    if (!get_feature(AcquisitionFrameRateEnable, false).set_value(false, false)) {
                        log_debug("disable fps mode faield");
                    }
                    bool all = get_feature(LineSelector, false).set_value(*st->trigger_in_line, false);
                    // The write stands to the left of && on purpose: with `all` first, one failure
                    // would skip the remaining writes.
                    all = get_feature(LineMode, false).set_value("Input", false) && all;
                    all = get_feature(TriggerSelector, false).set_value("FrameStart", false) && all;
                    all = get_feature(TriggerSource, false).set_value(*st->trigger_in_line, false) && all;
                    all = get_feature(TriggerActivation, false).set_value(*st->trigger_in_activation, false) && all;
                    // Triggering is switched on last, once its source and activation are in place.
                    all = get_feature(TriggerMode, false).set_value("On", false) && all;
                    done = all;
                    if (!all) {
                        log_debug(display_name + " could not set Trigger In");
                    }
                }
                break;
            case data::TriggerMode::InternalClock:
                // The rate control is enabled here, and the rate itself is written in the frame
                // rate step that follows.
                done = get_feature(AcquisitionFrameRateEnable, false).set_value(true, false);
                if (!done) {
                    log_debug(display_name + " could not enable internal clock");
                } else if (!st->fps.pending()) {
                    st->fps = st->fps.value();  // the frame rate is written below, now
                }
                break;
            case data::TriggerMode::Software: {
                if (!get_feature(AcquisitionFrameRateEnable, false).set_value(false, false)) {
                    log_debug("disable fps mode faield");
                }
                bool all = get_feature(TriggerSelector, false).set_value("FrameStart", false);
                all = get_feature(TriggerSource, false).set_value("Software", false) && all;
                all = get_feature(TriggerMode, false).set_value("On", false) && all;
                done = all;
                if (!all) {
                    log_debug(display_name + " could not set Trigger Source Software");
                }
                break;
            }
            // Modes such as Free and Passive end here. The request fails as an invalid value,
            // though the trigger sources have already been stopped.
            default:
                log_debug(display_name + " mode not supported.");
                failure = invalid_value;
                break;
            }
            if (!output_failed) {
                settle(st->trigger_mode, done, failure);
            }
        }

        if (st->fps.pending()) {
            if (st->trigger_mode.value() == data::TriggerMode::InternalClock) {
                double rate = st->fps.value().value();
                // A frame cannot be shorter than its exposure, so the rate is capped at 99 % of
                // 1000 / exposure in ms. At 20 ms the limit is 49.5: a request for 60 becomes
                // 49.5, while 30 passes unchanged.
                const double limit = 990.0 / st->integration_times.value().effective_integration_time.value();
                if (limit < rate) {
                    common::clampy<double> capped;  // the widest limits
                    capped = limit;
                    // The capped rate is stored back, so the state holds what the camera was given
                    // and not what was asked for.
                    st->fps = capped;
                    rate = limit;
                }
                const bool done = get_feature(AcquisitionFrameRate, false).set_value(rate, false);
                if (!done) {
                    log_debug(display_name + " could not set AcquisitionFrameRate");
                }
                settle(st->fps, done, invalid_value);
            } else {
                // Without the internal clock the rate is only kept in the state; a later switch to
                // that mode writes it.
                st->fps.answer(update_status::done);
            }
        }

        if (st->pixel_format.pending()) {
            const bool done = get_feature(PixelFormat, false).set_value(st->pixel_format.value(), false);
            if (!done) {
                log_debug(display_name + " could not set Pixelformat");
            }
            settle(st->pixel_format, done, invalid_value);
        }

        if (st->running.pending()) {
            const Mode mode = st->trigger_mode.value();
            const bool run = st->running.value();
            // Triggered modes keep acquisition prepared even when run is false, so that a trigger
            // finds the camera ready. With run false, External starts and InternalClock stops;
            // with run true every mode starts. The two flags are never both true.
            const bool start = run || mode == data::TriggerMode::Software || mode == data::TriggerMode::External;
            const bool stop = !run && (mode == data::TriggerMode::InternalClock || mode == data::TriggerMode::Free ||
                                       mode == data::TriggerMode::Passive);
            // Answered before the camera is stopped or prepared, so "done" means the request was
            // taken, not that frames are arriving. The state is then released before either call.
            st->running.answer(update_status::done);
            settings.reset();
            if (stop) {
                stopAcquisition();
            } else if (start) {
                log_debug("Running Post Start Preparation for device " + display_name);
                prepareAcquisition();
            }
        } else {
            settings.reset();
        }

        settings.emplace(state->get_mutable_accessor());
        auto& last = *settings;
        if (last->software_trigger_request.pending()) {
            // Comes after the running step, so acquisition has been prepared before the trigger
            // fires. Its own try block keeps a failed trigger away from the outer handler, and the
            // pass still completes.
            try {
                log_debug(display_name + " Trigger Software now");
                // A refused trigger throws, so the request stays pending and the next pass fires it again.
                get_feature(TriggerSoftware, false).execute(true);
                last->software_trigger_request.answer(update_status::done);
            } catch (...) {
                log_error(wformat(translate("Trigger on device {1} failed. Retrying.")) %
                              to_wstr_replacing(display_name),
                          "vurex_libs");
            }
        }
        settings.reset();
        // Reached even if single settings were refused; only an exception that escapes the steps
        // above skips it.
        configured = true;
    } catch (...) {
        common::exception_handler(translate("Unhandled exception in device link"), common::level::fatal, true,
                                  "vurex_libs");
    }
}

}  // namespace halvex::mods::vimba

// The acquisition family of the C interface: acquisition contexts from a calibration or a session file, their state,
// session information and components, capture and the measurement queue, the settings of the whole context.

#include <vurex.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/acquisition/session_acquisition_context.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/device.hpp>

#include "acquisition_calls.hpp"
#include "async_poll.hpp"
#include "c_text.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {

using halvex::acquisition::AcquisitionContext;
using halvex::acquisition::GenericAcquisitionContext;
using halvex::acquisition::SessionAcquisitionContext;
using halvex::data::OperatingMode::OperatingMode;
using namespace halvex::sdk;

}  // namespace

extern "C" {

// ---- Creation, release and information --------------------------------------------------------------------------

int vurex_acq_cont_create_from_calib(int i_calib, int* o_pAcqCont) noexcept
{
    // The function is noexcept, so an exception that got past call_frame would end the process.
    // That is why everything that can throw, the handle lookup included, stays inside the lambda;
    // the other functions here are built the same way.
    return call_frame("vurex_acq_cont_create_from_calib", [&](Frame& frame) -> int {
        frame.require(o_pAcqCont, "o_pAcqCont");
        auto calibration = lookup(_calibrationContVault, i_calib);
        // The lookup comes first, so no context is begun if it throws. The factory moves the
        // calibration out of the captured variable and is therefore good for a single run.
        store_built(_acqContVault, o_pAcqCont,
                    [&] { return std::make_shared<AcquisitionContext>(std::move(calibration)); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_create_from_session_file(int i_sess, int i_replay, int* o_pAcqCont) noexcept
{
    return call_frame("vurex_acq_cont_create_from_session_file", [&](Frame& frame) -> int {
        frame.require(o_pAcqCont, "o_pAcqCont");
        auto file = lookup(_sessionFileVault, i_sess);
        // The return type is written out because the two branches return pointers to different
        // classes, from which a lambda cannot deduce a common type.
        store_built(_acqContVault, o_pAcqCont, [&]() -> acq_context_ptr {
            // Any value but 0 selects the session context; 0 opens an ordinary acquisition context
            // on the same file.
            if (i_replay != 0) {
                return std::make_shared<SessionAcquisitionContext>(std::move(file));
            }
            return std::make_shared<AcquisitionContext>(std::move(file));
        });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_free(int* io_pAcqCont) noexcept
{
    return call_frame("vurex_acq_cont_free", [&](Frame& frame) -> int {
        frame.require(io_pAcqCont, "io_pAcqCont");
        // The context ends here, under the registry's lock, unless a call in progress still holds it.
        release(_acqContVault, io_pAcqCont);
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_get_state(int i_acq_cont, int* o_state) noexcept
{
    return call_frame("vurex_acq_cont_get_state", [&](Frame& frame) -> int {
        frame.require(o_state, "o_state");
        *o_state = acq_context(i_acq_cont)->get_hardware_state();
        return frame.keep_message(VUREX_STATUS_OK);
    });
}

int vurex_acq_cont_get_session_info(int i_acq_cont, vurex_session_info_t* o_info) noexcept
{
    return call_frame("vurex_acq_cont_get_session_info", [&](Frame& frame) -> int {
        frame.require(o_info, "o_info");
        // The information is fetched as a whole before the first field is written, so a failure in
        // the context leaves the caller's record as it was.
        const auto info = acq_context(i_acq_cont)->get_session_info();
        copy_c_text(o_info->name, info.name);
        // The public session number is the context's video_no. A number above the range of int
        // comes out negative; the setter's cast to unsigned reverses this, so -1 stands for
        // 4294967295.
        o_info->session_no = static_cast<int>(info.video_no);
        o_info->sequence_no = static_cast<int>(info.sequence_no);
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_set_session_info(int i_acq_cont, const vurex_session_info_t* i_info) noexcept
{
    return call_frame("vurex_acq_cont_set_session_info", [&](Frame& frame) -> int {
        frame.require(i_info, "i_info");
        const auto context = acq_context(i_acq_cont);
        // The fields are filled by position, so this list has to follow the order in
        // session_info_t. The casts are needed too: braces do not allow an int variable to turn
        // into an unsigned value implicitly.
        context->set_session_info(GenericAcquisitionContext::session_info_t{
            read_c_text(i_info->name), static_cast<std::uint32_t>(i_info->session_no),
            static_cast<std::uint32_t>(i_info->sequence_no)});
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_get_component_count(int i_acq_cont, int* o_count) noexcept
{
    return call_frame("vurex_acq_cont_get_component_count", [&](Frame& frame) -> int {
        frame.require(o_count, "o_count");
        *o_count = static_cast<int>(acq_context(i_acq_cont)->get_device_cnt());
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_get_component_info(int i_acq_cont, int i_index, vurex_component_info_t* o_info) noexcept
{
    return call_frame("vurex_acq_cont_get_component_info", [&](Frame& frame) -> int {
        frame.require(o_info, "o_info");
        // Kept in a variable because the device below is only a reference into the context.
        // Without this share, a release from another thread could end the context while the device
        // is being read.
        const auto context = acq_context(i_acq_cont);
        const halvex::mods::IDevice& device = component(*context, i_index);
        // Read completely before the record is touched, so a failing device leaves it as it was.
        const std::string display_name = device.get_DisplayName();
        const std::string sensor_info = device.get_SensorInfo();
        const std::string user_field = device.get_UserField();
        // The cast gives null for a device that is no camera. That decides both the type, 0 for a
        // camera and 1 for anything else, and the pixel format, which is then an empty text.
        const auto* camera = dynamic_cast<const halvex::mods::ICam*>(&device);
        const std::string pixel_format = camera != nullptr ? camera->get_pixelFormat() : std::string();
        o_info->type = camera != nullptr ? 0 : 1;
        copy_c_text(o_info->display_name, display_name);
        copy_c_text(o_info->sensor_info, sensor_info);
        copy_c_text(o_info->user_field, user_field);
        copy_c_text(o_info->pixel_format, pixel_format);
        return VUREX_STATUS_OK;
    });
}

// ---- Capture and the measurement queue --------------------------------------------------------------------------

int vurex_acq_cont_capture(int i_acq_cont, int* o_pMesu, int i_timeout_ms) noexcept
{
    return call_frame("vurex_acq_cont_capture", [&](Frame& frame) -> int {
        // The handle is set to 0 before the context is even looked up, so every later way out
        // without a measurement, whether by status or by exception, leaves 0 and not the caller's
        // old value.
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        // Only the returned future gets the measurement, not the context's queue.
        const auto result = acq_context(i_acq_cont)->capture(false);
        // Waiting on a future without a shared state is undefined behaviour, so this case is
        // turned into an exception before the wait.
        if (!result.valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
        // The clock starts once capture() has returned, so the time taken to start the capture
        // does not count against the timeout.
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(i_timeout_ms);
        // A capture that runs out of time goes on; its measurement is not delivered by this call.
        if (const int early = bound_wait(frame, result, i_timeout_ms, deadline, capture_texts)) {
            // Any status other than 0 from the wait ends the call here, with the handle still 0.
            return early;
        }
        // If the capture failed with an exception, get() throws it again here. The result is a
        // copy of the shared pointer, so moving it into the registry below takes nothing from the
        // future.
        auto measurement = result.get();
        // A capture can finish in time and still deliver nothing. This gives its own status
        // instead of a handle to an empty measurement.
        if (!measurement) {
            return frame.keep_message(VUREX_STATUS_NO_MEASUREMENT);
        }
        *o_pMesu = store(_mesuVault, std::move(measurement));
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_get_next_measurement(int i_acq_cont, int* o_pMesu, int i_timeout_ms) noexcept
{
    return call_frame("vurex_acq_cont_get_next_measurement", [&](Frame& frame) -> int {
        // As in the capture call, the handle is 0 unless a measurement is really handed over.
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        auto next = acq_context(i_acq_cont)
                        ->get_next_measurement(std::chrono::milliseconds(static_cast<std::int64_t>(i_timeout_ms)));
        // An empty pointer is no measurement either: a handle to it would fail every later call.
        if (!next || !*next) {
            // A wait that brought nothing and an empty pointer from the queue look the same to the
            // caller: same status, same text.
            return frame.report(VUREX_STATUS_NO_MEASUREMENT, halvex::translate("No measurement available."));
        }
        *o_pMesu = store(_mesuVault, std::move(*next));
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_has_next_measurement(int i_acq_cont, int* o_has) noexcept
{
    return call_frame("vurex_acq_cont_has_next_measurement", [&](Frame& frame) -> int {
        // The result has three values: -1 stays if the query throws, 0 means nothing is waiting, 1
        // means a measurement is. A 1 reserves nothing, as another thread may fetch that
        // measurement first.
        frame.require(o_has, "o_has");
        *o_has = -1;
        *o_has = acq_context(i_acq_cont)->has_next_measurement() ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_queue_size_get(int i_acq_cont, int* o_size) noexcept
{
    return call_frame("vurex_acq_cont_queue_size_get", [&](Frame& frame) -> int {
        // The size is cut down to int. If the context keeps the largest size that the setter's -1
        // asks for, it reads back as -1.
        frame.require(o_size, "o_size");
        *o_size = static_cast<int>(acq_context(i_acq_cont)->get_measurement_queue_size());
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_queue_size_set(int i_acq_cont, int i_size) noexcept
{
    // The frame has no name since there is no output pointer to check. In numbers, -1 becomes
    // 18446744073709551615, while a size such as 8 passes unchanged.
    return call_frame("vurex_acq_cont_queue_size_set", [&](Frame&) -> int {
        // Widened with its sign: -1 asks for the largest size.
        acq_context(i_acq_cont)
            ->set_measurement_queue_size(static_cast<std::uint64_t>(static_cast<std::int64_t>(i_size)));
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_queue_used_get(int i_acq_cont, int* o_count) noexcept
{
    // Counts what is waiting now, as opposed to the capacity that queue_size_get returns.
    return call_frame("vurex_acq_cont_queue_used_get", [&](Frame& frame) -> int {
        frame.require(o_count, "o_count");
        *o_count = static_cast<int>(acq_context(i_acq_cont)->get_measurement_queue_used());
        return VUREX_STATUS_OK;
    });
}

// ---- Settings of the whole context: getters, and setters that wait until the devices answered ------------------
// A setter lets go of the context before it waits: the wait has no limit and must not keep a released context alive.

int vurex_acq_cont_fps_get(int i_acq_cont, double* o_fps) noexcept
{
    return call_frame("vurex_acq_cont_fps_get", [&](Frame& frame) -> int {
        frame.require(o_fps, "o_fps");
        *o_fps = acq_context(i_acq_cont)->get_fps();
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_fps_set(int i_acq_cont, double i_fps) noexcept
{
    return call_frame("vurex_acq_cont_fps_set", [&](Frame& frame) -> int {
        // The rate goes through frame_rate before the context is looked up, so if that throws, no
        // device has been asked for anything.
        const double fps = frame_rate(i_fps);
        // The context is used as a temporary and let go at the end of this statement; only the
        // future remains for the wait. Holding it in a variable, as get_component_info does, would
        // keep it alive for as long as the devices take.
        const auto result = acq_context(i_acq_cont)->set_fps(fps);
        // The status returned is that of the wait, so the call reports how the setting ended and
        // not merely that it was sent.
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_average_get(int i_acq_cont, int* o_count) noexcept
{
    return call_frame("vurex_acq_cont_average_get", [&](Frame& frame) -> int {
        frame.require(o_count, "o_count");
        *o_count = static_cast<int>(acq_context(i_acq_cont)->get_average());
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_average_set(int i_acq_cont, int i_count) noexcept
{
    return call_frame("vurex_acq_cont_average_set", [&](Frame& frame) -> int {
        // Converted ahead of the lookup, in the same order as the frame rate and for the same
        // reason.
        const auto count = averaging_count(i_count);
        const auto result = acq_context(i_acq_cont)->set_average(count);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_binning_get(int i_acq_cont, int* o_binning) noexcept
{
    return call_frame("vurex_acq_cont_binning_get", [&](Frame& frame) -> int {
        // The output is written only after the context has answered; if the query throws, the
        // caller's value stays as it was. The other plain getters of settings work alike.
        frame.require(o_binning, "o_binning");
        *o_binning = acq_context(i_acq_cont)->get_binning() ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_binning_set(int i_acq_cont, int i_binning) noexcept
{
    return call_frame("vurex_acq_cont_binning_set", [&](Frame& frame) -> int {
        // Any value but 0 switches binning on. The getter answers only 0 or 1, so a caller who
        // passed 5 must not expect to read 5 back.
        const auto result = acq_context(i_acq_cont)->set_binning(i_binning != 0);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_integration_time_get(int i_acq_cont, double* o_ms) noexcept
{
    return call_frame("vurex_acq_cont_integration_time_get", [&](Frame& frame) -> int {
        frame.require(o_ms, "o_ms");
        *o_ms = acq_context(i_acq_cont)->get_integration_time();
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_integration_time_set(int i_acq_cont, double i_ms) noexcept
{
    return call_frame("vurex_acq_cont_integration_time_set", [&](Frame& frame) -> int {
        // The time in milliseconds goes on as given, without a conversion step like those for the
        // frame rate and the averaging count; its limits are up to the context.
        const auto result = acq_context(i_acq_cont)->set_integration_time(i_ms);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_continuous_set(int i_acq_cont, int i_on) noexcept
{
    return call_frame("vurex_acq_cont_continuous_set", [&](Frame& frame) -> int {
        // Any value but 0 starts continuous operation and 0 stops it. The wait below is for the
        // answer to this switch, not for measurements.
        const auto result = acq_context(i_acq_cont)->continuous(i_on != 0);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_operation_mode_get(int i_acq_cont, int* o_mode) noexcept
{
    return call_frame("vurex_acq_cont_operation_mode_get", [&](Frame& frame) -> int {
        // The mode is returned as the plain number of its enumerator, the same numbering the
        // setter takes.
        frame.require(o_mode, "o_mode");
        *o_mode = static_cast<int>(acq_context(i_acq_cont)->get_operation_mode());
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_operation_mode_set(int i_acq_cont, int i_mode) noexcept
{
    return call_frame("vurex_acq_cont_operation_mode_set", [&](Frame& frame) -> int {
        // The mode is an 8-bit enumeration: only the low 8 bits count (257 is Software).
        const auto mode = static_cast<OperatingMode>(static_cast<std::uint8_t>(i_mode));
        // After the narrowing above, a mode is between 0 and 255: 257 arrives as 1 and -1 as 255.
        // What a number without an enumerator does is left to the context.
        const auto result = acq_context(i_acq_cont)->set_operation_mode(mode);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_auto_exp_get(int i_acq_cont, int* o_on) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_get", [&](Frame& frame) -> int {
        // Reports the switch as 0 or 1; the compensation has a getter of its own.
        frame.require(o_on, "o_on");
        *o_on = acq_context(i_acq_cont)->get_auto_exp() ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_auto_exp_set(int i_acq_cont, int i_on) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_set", [&](Frame& frame) -> int {
        // The future is kept in a variable because the wait needs it after the context has been
        // let go.
        const auto result = acq_context(i_acq_cont)->set_auto_exp(i_on != 0);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_auto_exp_comp_get(int i_acq_cont, double* o_comp) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_comp_get", [&](Frame& frame) -> int {
        frame.require(o_comp, "o_comp");
        *o_comp = acq_context(i_acq_cont)->get_auto_exp_comp();
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_auto_exp_comp_set(int i_acq_cont, double i_comp) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_comp_set", [&](Frame& frame) -> int {
        // The compensation is handed on as a double without rounding or a range check in this
        // function, so a value the context rejects shows only through the call itself or the wait.
        const auto result = acq_context(i_acq_cont)->set_auto_exp_comp(i_comp);
        return wait_for_setting(frame, result);
    });
}

int vurex_acq_cont_bandwidth_get(int i_acq_cont, int* o_bandwidth) noexcept
{
    return call_frame("vurex_acq_cont_bandwidth_get", [&](Frame& frame) -> int {
        // The context's number is converted to int, so only values within the range of int arrive
        // unchanged.
        frame.require(o_bandwidth, "o_bandwidth");
        *o_bandwidth = static_cast<int>(acq_context(i_acq_cont)->get_bandwidth());
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"

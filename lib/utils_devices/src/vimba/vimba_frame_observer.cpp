/*
 * Turns frames delivered by the camera API into data maps for the device's data callback.
 * FrameReceived sorts out incomplete frames, passes complete ones to processFrame and then queues
 * the buffer again. processFrame copies the settings it needs from the shared state, converts the
 * pixels, bins them if asked to, works out the capture time and calls the callback. Frames that
 * fail on the way are raised as dropped-frame events, and exceptions stay inside the observer.
 */
#include "vimba/vimba_frame_observer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>
#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/secure_cast.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/profiling_point.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/mods/software_binning.hpp>

#include "vimba/frame_pixels.hpp"

namespace halvex::mods::vimba {
namespace {
using system_clock = std::chrono::system_clock;
using time_point_ns = std::chrono::time_point<system_clock, std::chrono::nanoseconds>;

/// A lost frame whose id is unknown: all bits set.
constexpr std::uint64_t unknown_frame = std::numeric_limits<std::uint64_t>::max();

bool use_camera_timestamp()
{
    // Read on the first call and kept for the process, so a later change of the setting has no
    // effect until a restart. Camera timestamps are the default.
    static const bool use = common::settings_file::instance("").get<bool>("use_internal_timestamp_vimba", true);
    return use;
}

bool profiling_enabled()
{
    static const bool enabled = common::settings_file::instance("").get<bool>("enable_measurement_profiling", false);
    return enabled;
}

time_point_ns ns(system_clock::time_point time)
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

void drop(const std::string& display_name, std::uint64_t frame_id) noexcept
{
    // Called from catch handlers, so it lets nothing out: a failure to raise the event ends in a
    // log line.
    try {
        get_event_queue().raise<common::dropped_frame_event>(display_name, frame_id);
    } catch (...) {
        log_debug(display_name + " could not report a dropped frame");
    }
}

}  // namespace

// The reset time and ticks are copied and stay fixed for this observer, while the clock adjustment
// is shared, so a value stored later applies from the next frame on.
VimbaFrameObserver::VimbaFrameObserver(VmbCPP::CameraPtr camera, const VimbaFrameObserverArgs_t& args,
                                       std::shared_ptr<std::atomic<int>> clock_adjustment)
    : VmbCPP::IFrameObserver(std::move(camera)), display_name_(args.display_name), data_callback_(args.data_callback),
      state_(args.state), timestamp_reset_time_(args.timestamp_reset_time),
      timestamp_reset_ticks_(args.timestamp_reset_ticks), clock_adjustment_(std::move(clock_adjustment))
{
    log_debug("Start Frame Observer");
}

VimbaFrameObserver::~VimbaFrameObserver()
{
    log_debug("closing Frame Observer");
}

void VimbaFrameObserver::FrameReceived(const VmbCPP::FramePtr frame)
{
    // Every exception is caught here so that control still gets to QueueFrame; a buffer that is
    // not queued again can take no further image.
    try {
        VmbCPP::VmbFrameStatusType status = VmbCPP::VmbFrameStatusIncomplete;
        if (frame->GetReceiveStatus(status) == VmbCPP::VmbErrorSuccess) {
            if (status == VmbCPP::VmbFrameStatusComplete) {
                processFrame(frame);
            } else {
                log_info(wformat(translate(
                             "Problems with obtained image (image incomplete) on device {1}. Skipping this one.")) %
                             to_wstr_replacing(display_name_),
                         "vurex_libs");
                VmbCPP::VmbUint64_t id = 0;
                frame->GetFrameID(id);
                drop(display_name_, id);
                // A lost frame, as every driver reports it.
                data_callback_({}, 0, -1.0);
            }
        }
    } catch (...) {
        common::exception_handler(translate("Unexpected exception processing frame"), common::level::error, false,
                                  "vurex_libs");
        // processFrame reports its own failures, so this covers the calls around it, where no id
        // is at hand.
        drop(display_name_, unknown_frame);
    }
    // From here on the API may overwrite the buffer, so nothing passed to the data callback may
    // still point into it.
    m_pCamera->QueueFrame(frame);
}

void VimbaFrameObserver::processFrame(VmbCPP::FramePtr frame)
{
    // Declared outside the try block so that the handler can report it; it is still 0 if the
    // failure came before the id was read.
    std::uint64_t frame_id = 0;
    try {
        const auto received = system_clock::now();
        VmbCPP::VmbUint32_t width = 0;
        VmbCPP::VmbUint32_t height = 0;
        VmbCPP::VmbUint64_t camera_id = 0;
        frame->GetWidth(width);
        frame->GetHeight(height);
        frame->GetFrameID(camera_id);
        frame_id = camera_id;

        bool bayer = false, allow_fragmentation = false;
        double integration_ms = 0, temperature = 0, gain = 0;
        std::string channel_name, sensor_type, user_field;
        std::uint64_t frame_id_offset = 0;
        std::optional<VimbaDeviceState::binning_t> binning;
        {
            // The settings are copied in this block, so the state is not held during the
            // conversion and the callback. The accessor is mutable because last_frame_id is
            // written.
            auto s = state_->get_mutable_accessor(std::chrono::milliseconds(1000));
            frame_id += s->counting_offset;
            s->last_frame_id = frame_id;
            bayer = s->do_bayer_correction;
            integration_ms = s->integration_times.value().effective_integration_time.value();
            temperature = s->temperature;
            channel_name = s->channel_name;
            gain = s->gain.value().value();
            sensor_type = s->sensor_type;
            user_field = s->user_field;
            allow_fragmentation = s->allow_fragmentation;
            frame_id_offset = s->frame_id_offset;
            binning = s->software_binning;
            log_debug(s->display_name + " -> internal frame id: " + std::to_string(frame_id));
        }

        VmbCPP::VmbPixelFormatType code = 0;
        frame->GetPixelFormat(code);
        VmbCPP::VmbUchar_t* bytes = nullptr;
        std::uint32_t filled = 0;
        if (frame->GetImage(bytes) != VmbCPP::VmbErrorSuccess || !sdk::filled_size(*frame, filled)) {
            // Caught at the end of this method, which reports the frame as dropped.
            throw common::exception_corrupted_data(translate("corrupted data exception"), 1);
        }
        auto converted = convert_frame(code, width, height, bytes, filled, bayer, !allow_fragmentation);
        if (!converted) {
            log_error("Unsupported pixel format from camera! Image cannot be processed.");
            drop(display_name_, frame_id);
            return;
        }
        std::shared_ptr<data::IData> image = converted->image;
        std::uint64_t columns = width, rows = height;
        if (binning) {
            auto binned = bin_by_sum(image, binning->x, binning->y);
            // Taken from the binned image, since the info entry below gives the size of what is
            // delivered, not of what the camera sent.
            columns = binned->getColumns();
            rows = binned->getRows();
            image = std::move(binned);
        }

        time_point_ns capture = ns(received);
        if (use_camera_timestamp()) {
            VmbCPP::VmbUint64_t ticks = 0;
            if (frame->GetTimestamp(ticks) != VmbCPP::VmbErrorSuccess) {
                log_debug("problems with timestamp");
                ticks = 0;
            }
            // Ticks are taken as nanoseconds. With reset ticks of 1,000,000 and a timestamp of
            // 3,500,000, d is 2,500,000 and the capture time lies 2500 microseconds after the
            // adjusted reset time. A timestamp older than the reset wraps in the unsigned
            // subtraction and turns negative through the cast, so swapping the two numbers gives
            // 2500 microseconds before it. Fractions of a microsecond are cut off: 1999 gives 1.
            const auto d = static_cast<std::int64_t>(ticks - timestamp_reset_ticks_);
            const auto adjusted = ns(timestamp_reset_time_) + std::chrono::milliseconds(clock_adjustment_->load());
            capture = d >= 1 ? adjusted + std::chrono::microseconds(static_cast<std::int64_t>(d / 1000.0))
                             : adjusted - std::chrono::microseconds(static_cast<std::int64_t>(-d / 1000.0));
            log_debug(" rcv timestamp " + std::to_string(ticks) + " " + common::timestamp_to_string(capture));
        }

        frame_data_map map;
        map.emplace(channel_name, std::dynamic_pointer_cast<data::IGenericData>(image));
        auto info = std::make_shared<data::CamDataInfo>();
        info->capture_time = capture;
        info->integration_time_ms = integration_ms;
        info->gain = gain;
        info->bit_depth = static_cast<std::uint8_t>(converted->bit_depth);
        info->temperature = std::trunc(temperature);
        info->width = static_cast<std::uint32_t>(columns);
        info->height = static_cast<std::uint32_t>(rows);
        info->sensor_type = sensor_type;
        info->driver_name = "Vimba";
        info->user_field = user_field;
        info->averaged_frames = 1;
        info->frame_id = frame_id;
        info->pixel_format = converted->format_name;
        info->binning = false;
        map.emplace(channel_name + "_info", std::move(info));
        if (profiling_enabled()) {
            auto profile = std::make_shared<data::ProfileData>("sensorReadoutTime");
            profile->addProcessingStep("sensorReadoutTime", capture);
            map.emplace(common::literals::profiling_data_key, std::move(profile));
            data::addProfilingPointToDatamap("enter_VimbaFrameObserver", ns(received), map);
            data::addProfilingPointToDatamap("leave_VimbaFrameObserver", ns(system_clock::now()), map);
        }
        // Added after the info entry was filled, so only the callback's id carries it. Camera id
        // 41 with a counting_offset of 1 and a frame_id_offset of 100 gives 42 in the info and 142
        // here.
        frame_id += frame_id_offset;
        // The callback takes an unsigned, so a 64-bit id that does not fit throws here, and the
        // frame is reported as dropped instead of getting a wrapped number.
        const unsigned delivered_id = common::secure_cast_throwing(frame_id, to_wmsg("I5WZD64O473"));
        data_callback_(map, delivered_id, integration_ms);
    } catch (...) {
        // Also reached when the data callback throws. Nothing is passed on, so FrameReceived goes
        // straight to queuing the buffer again.
        log_debug("VIMBA: FrameObserver - internal error");
        drop(display_name_, frame_id);
    }
}

}  // namespace halvex::mods::vimba

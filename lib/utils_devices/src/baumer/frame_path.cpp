// The frame path: from the SDK's new-buffer handler through the buffer queue to a pool job that copies the pixels,
// bins them, builds the frame's data map and delivers it; then the buffer goes back to the stream.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <numeric>

#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>
#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/secure_cast.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/profiling_point.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/mods/baumer/baumer_thread_pool.hpp>
#include <halvex/mods/software_binning.hpp>

#include "baumer2_device_link.hpp"
#include "frame_timestamp.hpp"

namespace halvex::mods::baumer {
namespace {
using system_clock = std::chrono::system_clock;
}  // namespace

namespace frame_path_detail {  // other link sources of the same unity batch keep helpers of these names
namespace {

// Bounds how long the SDK's own thread is held up while the queue is full; a longer wait would
// delay the deliveries behind it.
constexpr auto queue_wait = std::chrono::milliseconds(10);
// Used as the id of a dropped-frame event when no number of the current run applies: the job
// failed before the frame was numbered, the frame came from an earlier run, or the camera skipped
// a trigger.
constexpr std::uint64_t unknown_frame = std::numeric_limits<std::uint64_t>::max();

// Asked before log text is built on the per-frame path, so the string work is skipped below debug
// level.
bool debug_on()
{
    return get_global_loglevel() >= common::level::debug;
}

bool profiling_enabled()
{
    // The local static is initialised once, and thread-safely by the language's rules; a later
    // change of the setting takes effect only in a new process.
    static const bool enabled = common::settings_file::instance("").get<bool>("enable_measurement_profiling", false);
    return enabled;
}

/// "fpsAveragingPeriod" in seconds, read once per process.
int fps_averaging_period()
{
    static const int seconds = common::settings_file::instance("").get<int>("fpsAveragingPeriod", 10);
    return seconds;
}

/// When the measured frame rate was last reported, shared by every link: only the link that moves it on reports.
std::atomic<system_clock::rep>& last_fps_check()
{
    // Starts at the time of the first call, so the first report comes a full period after the
    // first statistics rather than at once.
    static std::atomic<system_clock::rep> since{system_clock::now().time_since_epoch().count()};
    return since;
}

Baumer2DeviceState::time_point host_time(system_clock::time_point time)
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

// `pattern` must consume exactly one double. Longer results are cut to 63 characters and still
// terminated.
std::string printed(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string text(const BGAPI2::String& value)
{
    return value.get();
}

/// The pixels of `buffer` in the library's image type; empty for a format the frame path cannot read, nothing when
/// the copy failed. `bit_depth` is set for a readable format.
std::optional<std::shared_ptr<data::IData>> copy_pixels(buffer_ptr& buffer, const std::string& format,
                                                        bool force_no_fragment, const std::string& sensor_type,
                                                        std::uint8_t& bit_depth)
{
    std::shared_ptr<data::IData> image;
    if (format == "Mono8") {
        // The depth reported is that of the stored element, not the camera's significant bits:
        // Mono8 gives 8, while Mono10 and Mono12 both give 16.
        bit_depth = 8;
        image = copy_sensor_data<unsigned char>(std::move(buffer), force_no_fragment);
    } else if (format == "Mono10" || format == "Mono12" || format == "Mono14" || format == "Mono16") {
        bit_depth = 16;
        image = copy_sensor_data<unsigned short>(std::move(buffer), force_no_fragment);
    } else if (format == "Mono12Packed" || format == "Mono12p" || format == "Mono10Packed" || format == "Mono10p") {
        bit_depth = 16;
        image = copy_sensor_data_packed(std::move(buffer), force_no_fragment, sensor_type);
    } else {
        return std::nullopt;
    }
    // A failed copy is a null pointer inside a filled optional, so the caller has to test the
    // optional first and the pointer second.
    return image;
}

}  // namespace
}  // namespace frame_path_detail

// Runs on the SDK's thread, and `user` has to be the link. It only tags the buffer with its
// arrival time and run and passes it on, since pixel work here would hold up later deliveries.
void Baumer2DeviceLink::newBufferEventHandler(void* user, BGAPI2::Buffer* buffer)
{
    const auto received = system_clock::now();
    if (frame_path_detail::debug_on()) {
        log_debug("Baumer2DeviceLink: New 'new buffer event' received");
    }
    if (buffer == nullptr) {
        return;
    }
    auto* const link = static_cast<Baumer2DeviceLink*>(user);
    try {
        // Asked once per delivered buffer, because the call counts down the deliveries still owed
        // to the earlier run; a second call for the same buffer would shift every later
        // assignment.
        const std::uint64_t run = link->run_of_delivery();
        if (frame_path_detail::debug_on()) {
            log_debug("Baumer2DeviceLink: New buffer has frame ID " + std::to_string(buffer->GetFrameID()));
        }
        link->insertNewBufferToProcessingQueue(buffer, received, run);
    } catch (...) {
        // Nothing may reach the SDK's thread; the buffer has been given back or queued by now.
        common::exception_handler(translate("Failed to queue a new buffer."), common::level::error, false,
                                  "vurex_libs");
    }
}

void Baumer2DeviceLink::insertNewBufferToProcessingQueue(BGAPI2::Buffer* buffer, system_clock::time_point received,
                                                         std::uint64_t run)
{
    // The reservation comes before the queue is touched. From here until the pool job is gone the
    // count stays above zero, so `wait_for_jobs` cannot return while this handler or its job still
    // uses the link.
    std::shared_ptr<void> job = reserve_job();
    if (!job) {
        types::buffer_deleter(buffer);  // the stream is being closed: straight back
        return;
    }
    // The outcome of the wait is not looked at: the push below decides whether the buffer is
    // queued or goes straight back to the stream.
    buffer_queue.wait_below(buffer_queue_limit, frame_path_detail::queue_wait);
    if (buffer_queue.push({buffer, received, run}) != common::push_result::queued) {
        log_warning(translate("Frame buffer queue full! Dropped frame!"), "vurex_libs");
        types::buffer_deleter(buffer);
    }
    changed();
    // One job per delivered buffer, queued or not: a job takes whichever buffer is oldest.
    common::runSingleOnThreadPool([this, job] { processBufferThreadFun(); }, getBaumerThreadPool(), false);
}

std::shared_ptr<void> Baumer2DeviceLink::reserve_job()
{
    std::scoped_lock lock(jobs_mutex_);
    // The flag is tested and the count raised under one lock. Otherwise `quiesce_frame_path` could
    // clear the flag, see a count of zero and return between the two steps, with a job still to
    // come.
    if (!accepting_buffers_) {
        return {};
    }
    ++jobs_in_flight_;
    // Released when the job has run, or when the pool drops it unrun: either way the count goes down.
    return std::shared_ptr<void>(this, [](void* user) {
        // The pointer is the link itself and nothing is deleted: the shared_ptr serves as a
        // ticket, and its last copy to go runs this. Because it locks `jobs_mutex_`, that last
        // copy must not be released while the same thread holds the mutex.
        auto* link = static_cast<Baumer2DeviceLink*>(user);
        std::scoped_lock done(link->jobs_mutex_);
        --link->jobs_in_flight_;
        link->jobs_done_.notify_all();  // under the lock: the waiter may destroy the link once it returns
    });
}

// Waits without a time limit. Don't call it from a pool job, which would wait for itself, or while
// holding the settings lock, which `arrive` needs to finish.
void Baumer2DeviceLink::wait_for_jobs()
{
    std::unique_lock lock(jobs_mutex_);
    jobs_done_.wait(lock, [&] { return jobs_in_flight_ == 0; });
}

// Tells which run a delivery belongs to by counting. After `begin_run(3)` has moved `run_` from 5
// to 6, the next three calls return 5 and the fourth returns 6.
std::uint64_t Baumer2DeviceLink::run_of_delivery()
{
    std::scoped_lock lock(jobs_mutex_);
    if (earlier_run_deliveries_ > 0) {
        --earlier_run_deliveries_;
        return run_ - 1;
    }
    return run_;
}

// `arrive` calls this with the settings lock held, and `update_params` calls `begin_run` the same
// way. The order is settings first, `jobs_mutex_` second; taking them the other way round could
// deadlock.
std::uint64_t Baumer2DeviceLink::current_run()
{
    std::scoped_lock lock(jobs_mutex_);
    return run_;
}

// Call it with camera and stream stopped, so that `awaiting` no longer grows. The count replaces
// any remainder of the run before, because it already covers everything the SDK still has to
// deliver.
void Baumer2DeviceLink::begin_run(std::uint64_t awaiting)
{
    std::scoped_lock lock(jobs_mutex_);
    ++run_;
    earlier_run_deliveries_ = awaiting;
}

// The order matters: refuse new reservations, give the queued buffers back, then wait for the
// jobs. Waiting first would let the jobs process buffers that are about to be discarded.
void Baumer2DeviceLink::quiesce_frame_path()
{
    {
        std::scoped_lock lock(jobs_mutex_);
        accepting_buffers_ = false;
    }
    // A handler that reserved before this point may still queue its buffer; its own job takes it.
    while (buffer_queue.pop_front_with([](queued_buffer&& entry) { types::buffer_deleter(entry.buffer); })) {
    }
    // Jobs whose buffers were drained above find the queue empty and end at once; those already at
    // work on a frame are waited for.
    wait_for_jobs();
}

// Turns a queue entry into a frame with its numbers and a copy of the settings. It advances the
// link's counters, so it must run once per queued buffer, and in the order the buffers arrived.
Baumer2DeviceLink::frame_arrival Baumer2DeviceLink::arrive(queued_buffer&& entry)
{
    frame_arrival frame;
    // Ownership is taken before the first SDK call, so the buffer goes back to the stream even if
    // one of the calls below throws.
    frame.buffer.reset(entry.buffer);
    frame.received = entry.received;
    BGAPI2::Buffer* const buffer = frame.buffer.get();
    const auto frame_id_min = buffer->GetNode("FrameIDMin")->GetInt();
    frame.sdk_frame_id = buffer->GetFrameID();
    frame.incomplete = buffer->GetIsIncomplete();
    frame.image = !frame.incomplete && frame_path_detail::text(buffer->GetPayloadType()) == "Image";
    frame.raw_timestamp = frame.image ? buffer->GetTimestamp() : 0;

    // Held to the end of the function. `update_params` changes run, id offset and clock
    // synchronisation under the same lock, so a resume falls either wholly before or wholly after
    // the numbering of this frame.
    auto settings = state->get_mutable_accessor();
    // The resume has handed this frame's number to the new run already, and its trigger is no longer counted: the
    // frame is lost rather than delivered under an id of the new run, and the new run's bookkeeping stays as it is.
    if (entry.run != current_run()) {
        frame.earlier_run = true;
        frame.event_id = frame_path_detail::unknown_frame;
        return frame;
    }
    // Makes ids start at 1 whatever the camera's lowest id is: a minimum of 0 gives a correction
    // of 1, so camera id 0 becomes 1; a minimum of 1 gives 0.
    const auto correction = static_cast<std::int32_t>(1 - frame_id_min);
    frame_id_correction = correction;
    // The camera's id and the correction are summed in 32 bits, as the camera counts.
    const auto run_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame.sdk_frame_id) +
                                                  static_cast<std::uint32_t>(correction));
    settings->last_frame_id = static_cast<std::uint64_t>(static_cast<std::int64_t>(run_id));
    frame.event_id = settings->last_frame_id;
    // The same sum in 64 bits. A negative correction works through unsigned wrap-around: with a
    // minimum of 2 the correction is -1, and camera id 5 becomes 4.
    frame.frame_id = frame.sdk_frame_id + static_cast<std::uint64_t>(static_cast<std::int64_t>(correction));
    frame.frame_id_offset = settings->frame_id_offset;
    // Saturates: a frame nobody triggered must not turn the count into a huge number.
    if (settings->software_trigger_count > 0) {
        --settings->software_trigger_count;
    }
    frame.software_trigger_count = settings->software_trigger_count;
    // Incomplete and non-image buffers leave only here, after the id and the trigger count have
    // moved on: the camera has used up a number and a trigger for them too.
    if (!frame.image) {
        return frame;
    }
    // Copied while the lock is held, so the slow pixel work later runs without it and still sees
    // one consistent set of settings.
    frame.channel_name = settings->channel_name;
    frame.sensor_type = settings->sensor_type;
    frame.user_field = settings->user_field;
    frame.allow_fragmentation = settings->allow_fragmentation;
    frame.binning = settings->variables_scope_stopped.value().binning;
    frame.integration_ms = settings->integration_times.value().effective_integration_time.value();
    frame.gain = settings->gain.value().value();
    // Cuts off the fraction toward zero, so 41.9 is passed on as 41.
    frame.temperature = std::trunc(settings->temperature);
    frame.software_binning = settings->software_binning;
    frame.capture_time = impl::convert_baumer_timestamp_to_halvex_timestamp(settings, frame.raw_timestamp);
    // Kept for the log message in `processBuffer`, since the stored value may be replaced below.
    frame.previous_timestamp = settings->last_device_timestamp;
    // Within a run the tick counter must not go back. An equal timestamp passes and adds an
    // interval of 0; a smaller one marks the frame corrupt and leaves the stored timestamp as it
    // was.
    if (frame.raw_timestamp < settings->last_device_timestamp) {
        frame.corrupt = true;
        offline = true;  // the link reconnects the camera
    } else {
        // The first frame of a run has no predecessor; an interval from the counter's origin would be no interval.
        if (settings->last_device_timestamp != 0) {
            const auto previous = impl::convert_baumer_timestamp_to_halvex_timestamp(settings,
                                                                                     settings->last_device_timestamp);
            // Both times are converted against the same synchronisation, so their difference is
            // the true frame distance: frames 40 ms apart add 40000.
            frame_intervals.push_back(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(frame.capture_time - previous).count()));
        }
        settings->last_device_timestamp = frame.raw_timestamp;
    }
    // In this mode the exposure time is taken off the capture time: 12.5 ms moves it back by 12500
    // microseconds. It follows the interval computation, which would otherwise be off by the
    // exposure of one frame.
    if (settings->timestamp_mode == Baumer2DeviceState::legacy_readout_start) {
        frame.capture_time -= std::chrono::microseconds(static_cast<std::int64_t>(frame.integration_ms * 1000.0));
    }
    return frame;
}

// The pool job: takes the oldest buffer, lets `arrive` number it and `processBuffer` deliver it,
// and reports each frame that fails on the way through `lose_frame`. Failures end here, so none
// reaches the pool.
void Baumer2DeviceLink::processBufferThreadFun()
{
    // Stays unknown until `arrive` has returned, so an exception thrown in there is still reported
    // as a loss, only without a number.
    std::uint64_t event_id = frame_path_detail::unknown_frame;
    std::string reason;
    try {
        auto taken = buffer_queue.pop_front_with([this](queued_buffer&& entry) { return arrive(std::move(entry)); });
        if (!taken) {
            return;  // another job took this job's buffer
        }
        frame_arrival& frame = *taken;
        event_id = frame.event_id;
        // Tested before anything else, as `arrive` left such a frame without channel, settings and
        // times.
        if (frame.earlier_run) {
            log_debug(display_name + " dropped a frame of the run before the last resume, camera frame ID " +
                      std::to_string(frame.sdk_frame_id));
            lose_frame(event_id);
            return;
        }
        if (frame_path_detail::debug_on()) {
            log_debug(display_name + " ID: " + std::to_string(frame.event_id) +
                      " blockOffset: " + std::to_string(frame.frame_id_offset));
        }
        if (frame.incomplete) {
            log_info(wformat(translate("Problems with obtained image (image incomplete) on device {1}. Skipping this "
                                       "one.")) %
                         to_wstr_replacing(display_name),
                     "vurex_libs");
            lose_frame(event_id);
            return;
        }
        if (!processBuffer(frame)) {
            lose_frame(event_id);
        }
        return;  // the buffer goes back with `taken`
    } catch (const common::exception_base& e) {
        // The first matching clause wins, so the specific types come before std::exception. The
        // text goes to the debug log; the translated message below names just the device.
        reason = e.pretty();
    } catch (const BGAPI2::Exceptions::IException& e) {
        reason = sdk::describe(e);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    // A job contains its failure: the frame is reported lost and the pool goes on.
    log_debug(display_name + " frame processing failed: " + reason);
    log_error(wformat(translate("Failed to process a frame of device {1}; the frame is lost.")) %
                  to_wstr_replacing(display_name),
              "vurex_libs");
    lose_frame(event_id);
}

// Returns true once the frame is delivered. False or an exception makes the calling job report the
// frame as lost, so a loss must not be reported in here as well.
bool Baumer2DeviceLink::processBuffer(frame_arrival& frame)
{
    if (!frame.image) {
        return false;  // not an image payload: nothing to read
    }
    BGAPI2::Buffer* const buffer = frame.buffer.get();
    std::uint64_t width = buffer->GetWidth();
    std::uint64_t height = buffer->GetHeight();
    // `arrive` has already set `offline` for this case; the messages are written here, where the
    // settings lock is no longer held.
    if (frame.corrupt) {
        log_debug(display_name +
                  " detected timestamp corruption. Last timestamp: " + std::to_string(frame.previous_timestamp) +
                  " current timestamp: " + std::to_string(frame.raw_timestamp));
        log_error(wformat(translate("Detected timestamp corruption. Resetting device {1}.")) %
                      to_wstr_replacing(display_name),
                  "vurex_libs");
        log_debug(display_name + " processBuffer not an image");
        return false;
    }
    const std::string format = frame_path_detail::text(buffer->GetPixelFormat());
    std::uint8_t bit_depth = 16;
    auto copied = frame_path_detail::copy_pixels(frame.buffer, format, !frame.allow_fragmentation, frame.sensor_type,
                                                 bit_depth);
    if (!copied) {
        log_error(wformat(translate("Unsupported raw data format in device {1}.")) % to_wstr_replacing(display_name),
                  "vurex_libs");
        log_debug(display_name + " processBuffer not an image");
        return false;
    }
    std::shared_ptr<data::IData> image = std::move(*copied);
    if (!image) {
        return false;  // a short buffer or a failed copy: the copy has said why
    }
    // Width and height follow the binned image, so the info entry and the statistics describe the
    // pixels that are delivered.
    if (frame.software_binning) {
        auto binned = bin_by_sum(image, frame.software_binning->x, frame.software_binning->y);
        width = binned->getColumns();
        height = binned->getRows();
        image = std::move(binned);
    }

    frame_data_map map;
    map.emplace(frame.channel_name, std::dynamic_pointer_cast<data::IGenericData>(image));
    auto info = std::make_shared<data::CamDataInfo>();
    info->capture_time = frame.capture_time;
    info->integration_time_ms = frame.integration_ms;
    info->gain = frame.gain;
    info->bit_depth = bit_depth;
    info->temperature = frame.temperature;
    info->width = static_cast<std::uint32_t>(width);
    info->height = static_cast<std::uint32_t>(height);
    info->sensor_type = frame.sensor_type;
    info->driver_name = "Baumer2";
    info->user_field = frame.user_field;
    info->averaged_frames = 1;
    // The id within the run. The offset that keeps ids rising across runs is added further down,
    // for the id given to the callback.
    info->frame_id = frame.frame_id;
    info->pixel_format = format;
    // This is the binning from the settings' stopped scope; software binning shows in width and
    // height alone.
    info->binning = frame.binning;
    map.emplace(frame.channel_name + "_info", std::move(info));
    if (frame_path_detail::profiling_enabled()) {
        auto profile = std::make_shared<data::ProfileData>("sensorReadoutTime");
        profile->addProcessingStep("sensorReadoutTime", frame.capture_time);
        map.emplace(common::literals::profiling_data_key, std::move(profile));
        // "enter" is the time at which the SDK's handler was called, so the span up to "leave"
        // includes the wait in the queue. The callback itself comes after it.
        data::addProfilingPointToDatamap("enter_BaumerDeviceLink", frame_path_detail::host_time(frame.received), map);
        data::addProfilingPointToDatamap("leave_BaumerDeviceLink", frame_path_detail::host_time(system_clock::now()),
                                         map);
    }

    // With an offset of 500 left by earlier runs, the first frame of this run, id 1, is delivered
    // as 501.
    const std::uint64_t frame_id = frame.frame_id + frame.frame_id_offset;
    // Comes before the callback, so an exception from the cast makes the frame a lost one instead
    // of letting it out under a wrong id.
    const unsigned delivered_id = common::secure_cast_throwing(frame_id, to_wmsg("I5W5F4O473"));
    data_callback(std::move(map), delivered_id, frame.integration_ms);
    // An SDK failure from here on must not reach the job, which would report a frame as lost that
    // its receiver already has.
    try {
        record_statistics(frame, frame_id, width, height);
    } catch (const BGAPI2::Exceptions::IException& e) {
        // The frame is delivered; only its statistics are missing.
        log_debug(display_name + " failed to read stream statistics. " + sdk::describe(e));
    }
    return true;
}

// Reads the SDK's figures first and takes the settings lock afterwards, so that the lock is not
// held during SDK calls and logging.
void Baumer2DeviceLink::record_statistics(const frame_arrival& frame, std::uint64_t frame_id, std::uint64_t width,
                                          std::uint64_t height)
{
    BGAPI2::DataStream* const stream = frame.buffer->GetParent();
    BGAPI2::BufferList* const buffers = stream->GetBufferList();
    const std::uint64_t awaiting = buffers->GetAwaitDeliveryCount();
    std::optional<double> bitrate;
    // Read for ids 100, 200 and so on, and only if the stream has the node; for the frames
    // between, `bandwidth` keeps its last value.
    if (frame_id % 100 == 0 && stream->GetNodeList()->GetNodePresent("Bitrate")) {
        BGAPI2::Node* const node = stream->GetNode("Bitrate");
        bitrate = node->GetDouble();
        // Sixteen hex digits and the terminator: id 100 is printed as 0000000000000064.
        char block[17];
        std::snprintf(block, sizeof block, "%016" PRIX64, frame_id);
        log_debug(display_name + " stats:  BlockID: " + block + " W: " + std::to_string(width) +
                  " H: " + std::to_string(height) + " Bitrate: " + frame_path_detail::printed("%G", *bitrate) +
                  frame_path_detail::text(node->GetUnit()));
        log_debug(display_name + " buffers: AnnouncedCount: " + std::to_string(buffers->GetAnnouncedCount()) +
                  ", AwaitDeliveryCount: " + std::to_string(awaiting) +
                  ", QueuedCount: " + std::to_string(buffers->GetQueuedCount()));
        // Loaded once, so the null test and the use see the same pointer even if another thread
        // changes `device` in between.
        if (BGAPI2::Device* const camera = device; camera != nullptr) {
            log_debug(display_name + " trigger source: " +
                      frame_path_detail::text(camera->GetRemoteNode("TriggerSource")->GetValue()));
        }
    }

    const auto period_s = frame_path_detail::fps_averaging_period();
    std::optional<double> report;
    {
        auto settings = state->get_mutable_accessor();
        settings->hardware_queue_used = awaiting;
        if (bitrate) {
            settings->bandwidth = static_cast<std::uint32_t>(*bitrate);
        }
        // The number of frames expected in one averaging period: 10 s at 25 frames per second keep
        // 250 intervals.
        const double window = std::ceil(static_cast<double>(period_s) * settings->fps.value().value());
        auto& intervals = frame_intervals;  // guarded by the settings lock
        // The cap keeps the conversion to an integer defined for huge rates; a zero, negative or
        // NaN window keeps nothing.
        const std::size_t keep = window > 0 ? static_cast<std::size_t>(std::min(window, 1e9)) : 0;
        // New intervals are appended at the back, so the oldest go from the front. A lowered frame
        // rate shrinks the window at once.
        if (intervals.size() > keep) {
            intervals.erase(intervals.begin(), intervals.end() - static_cast<std::ptrdiff_t>(keep));
        }
        // One million divided by the mean interval in microseconds: a mean of 40000 gives 25
        // frames per second.
        settings->average_fps = intervals.empty()
                                    ? 0.0
                                    : 1'000'000.0 / (static_cast<double>(std::accumulate(
                                                         intervals.begin(), intervals.end(), std::uint64_t{0})) /
                                                     static_cast<double>(intervals.size()));
        auto& since = frame_path_detail::last_fps_check();
        const auto now = system_clock::now().time_since_epoch().count();
        auto checked = since.load();
        const auto period = std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(period_s)).count();
        // Of several links that find the period over, one wins the exchange and reports; the
        // others see a changed value and stay silent. The text is logged after the settings lock
        // is released.
        if (now - checked >= period && since.compare_exchange_strong(checked, now)) {
            report = settings->average_fps;
        }
    }
    if (report) {
        log_debug(display_name + " Avg FPS received from device: " + frame_path_detail::printed("%f", *report));
    }
    changed();
}

// Called outside the job's try block as well, and marked noexcept, so an escaping exception would
// end the process; hence the catch-all.
void Baumer2DeviceLink::lose_frame(std::uint64_t event_id) noexcept
{
    try {
        get_event_queue().raise<common::dropped_frame_event>(display_name, event_id);
        if (data_callback) {
            // An empty map with id 0 and an integration time of -1.0 tells the receiver that a
            // frame is missing, so it need not wait for it.
            data_callback({}, 0, -1.0);
        }
    } catch (...) {
        common::exception_handler(translate("Failed to report a lost frame."), common::level::error, false,
                                  "vurex_libs");
    }
}

// Polls the camera for one event per call, so several skipped triggers take several calls to
// report. A link that is offline or closed is passed over silently.
void Baumer2DeviceLink::detectFrameDrop()
{
    if (offline) {
        return;
    }
    BGAPI2::Device* const current = device;
    try {
        if (current == nullptr || !current->IsOpen() || !current->GetParent()->IsOpen()) {
            return;
        }
        BGAPI2::Events::DeviceEvent event;
        bool arrived = false;
        {
            // The SDK mutex covers just the poll, which waits at most 5 ms; logging and raising
            // the event happen after its release.
            std::scoped_lock lock(baumer_sdk_static_mutex);
            arrived = current->GetDeviceEvent(&event, 5);
        }
        if (arrived && frame_path_detail::text(event.GetName()) == "TriggerSkipped") {
            log_debug(display_name + " detectFrameDrop -> detected a dropped frame. ");
            // The camera does not say which frame it skipped.
            get_event_queue().raise<common::dropped_frame_event>(display_name, frame_path_detail::unknown_frame);
        }
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug("Failed to poll device event. " + sdk::describe(e));
        log_error(wformat(translate("Internal error on device {1}, could not poll interface's PNP event.")) %
                      to_wstr_replacing(display_name),
                  "vurex_libs");
    }
}

}  // namespace halvex::mods::baumer

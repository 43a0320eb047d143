/*
 * Plays a recorded session back through the interface of a live acquisition context. A preloader
 * thread fills a queue of stored frames; capture() takes one, renumbers it and returns it, and can
 * also put it into the measurement queue. Most settings are just stored and read back, though the
 * frame rate and average also feed the continuous run and the statistics. The capture mutex guards
 * the session name, the numbers and the current run. Shutdown has a fixed order: signal the stop
 * first, then take that mutex, then join the threads.
 */
#include <halvex/acquisition/session_acquisition_context.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>

#include "replay_measurement.hpp"
#include "replay_settings_keys.hpp"
#include "replay_threads.hpp"
#include "statistics_calculator.hpp"

namespace halvex::acquisition {
namespace {
using common::relayed_types::noop_promise;

// The first call reads the setting and later calls reuse that value. Only capture() asks; the
// continuous run marks its frames without consulting it.
bool profiling_enabled()
{
    static const bool enabled = common::settings_file::instance("").get(enable_measurement_profiling);
    return enabled;
}
}  // namespace

// ---- construction and destruction ----

SessionAcquisitionContext::SessionAcquisitionContext(std::shared_ptr<data::SessionFile> session)
    : statistics_(std::make_unique<statistics_calculator>()), tasks_(std::make_unique<common::OwnedThreads>())
{
    // This must come first, because everything below dereferences the session.
    if (!session) {
        throw common::exception_invalid_argument(std::string("No session file given for the replay context."), 1);
    }
    // The preloader cycles modulo the number of stored frames: a replay needs one.
    if (session->frames(data::SessionFile::ReadType::stored_frames) == 0) {
        throw common::exception_invalid_argument(
            "The session file " + session->get_path() + " holds no stored frame to replay.", 1);
    }
    // The calibration comes from the recording itself, through the cache, and later answers the
    // capability queries.
    const auto record = session->read_calib_file();
    calibration_ = factory::CalibrationCache::get_instance().get_Calibration(record->stored_calibration,
                                                                             record->stored_delta);
    // Each parallel read gets its own SessionFile on the same path, so overlapping reads do not
    // share one reader object.
    readers_.reserve(static_cast<std::size_t>(reader_count_));
    for (int reader = 0; reader < reader_count_; ++reader) {
        readers_.push_back(std::make_shared<data::SessionFile>(session->get_path(), data::SessionFile::IOmode::read));
    }

    // The readers and the frame check must be complete before this point, since loader() uses
    // readers_.front() and the frame count as soon as it runs.
    preloader_ = start_preloader([this] { loader(); });
    try {
        const auto& header = session->get_header();
        // Without a recorded rate, fps_ keeps its initial value.
        if (header.fps) {
            set_fps(*header.fps);
        }
        set_operation_mode(header.operating_mode);
    } catch (...) {
        // When a constructor throws, the destructor does not run. A preloader_ still joinable
        // would then end the program on destruction, so the threads are stopped here before the
        // exception goes on.
        stop_threads();
        throw;
    }
}

SessionAcquisitionContext::~SessionAcquisitionContext()
{
    stop_threads();
}

// Used by the destructor and by the failing constructor. It signals everything first and waits
// afterwards, so no thread is joined before it has been told to end.
void SessionAcquisitionContext::stop_threads() noexcept
{
    preloader_stop_.store(true);
    // Must happen before capture_mutex_ is locked: a capture() waiting for a frame holds that
    // mutex, and this request is what wakes it. In the other order both sides would wait for each
    // other.
    shutdown_.request_stop();

    std::shared_ptr<continuous_run> run;
    {
        std::scoped_lock lock(capture_mutex_);
        // Taking a shared copy lets the wait below run without the mutex, which the run needs to
        // finish its current frame.
        run = current_run_;
        if (run) {
            continuous_.store(false);
            run->stop.request_stop();
        }
    }
    // Running out of the five seconds is only reported; the join at the end still waits for the
    // thread.
    if (run && run->finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        log_error(translate("internal continuous thread not stopping properly."), "vurex_libs");
    }
    // Joining a thread that is not joinable throws, and an exception leaving this noexcept
    // function would end the program.
    if (preloader_.joinable()) {
        preloader_.join();
    }
    // The continuous runs and stop tasks use this object: wait for every one, however long.
    tasks_->join_all();
}

// ---- settings: stored only ----

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_fps(double fps)
{
    // A continuous run reads this value for each frame and between its pacing steps, so a new rate
    // also reaches a run already under way.
    fps_.store(fps);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_integration_time(double milliseconds)
{
    integration_time_.store(milliseconds);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_average(std::uint32_t count)
{
    // Handed to the statistics with each counted frame; the replayed frames are not averaged here.
    average_.store(count);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::abort()
{
    // The returned future is the one for the stop, so it can fail if the run does not end in time.
    return continuous(false);
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::auto_exp_cancel()
{
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::auto_exp_start()
{
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_auto_exp(bool on)
{
    auto_exp_.store(on);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_running(bool on)
{
    running_.store(on);
    return noop_promise();
}

// The first argument is ignored, as in the other setters of this kind: one value serves the whole
// context.
GenericAcquisitionContext::status_future
SessionAcquisitionContext::set_trigger_mode(const std::string&, const data::TriggerMode::TriggerMode& mode)
{
    trigger_mode_.store(mode);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_pixel_format(const std::string&,
                                                                                     const std::string& format)
{
    // A string cannot be stored atomically like the numeric settings. Its own mutex also keeps
    // this call from waiting behind a capture() that is waiting for a frame.
    std::scoped_lock lock(pixel_format_mutex_);
    pixel_format_ = format;
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_gain(const std::string&, double gain)
{
    gain_.store(gain);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_integration_time_multiplier(const std::string&,
                                                                                                    double factor)
{
    integration_time_multiplier_.store(factor);
    return noop_promise();
}

// A single flag is kept, so the last call decides whichever node it names.
void SessionAcquisitionContext::enable_node(const std::string&, int, bool enable)
{
    node_enabled_.store(enable);
}

GenericAcquisitionContext::status_future
SessionAcquisitionContext::set_operation_mode(data::OperatingMode::OperatingMode mode)
{
    operation_mode_.store(mode);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_binning(bool on)
{
    binning_.store(on);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_auto_exp_comp(double value)
{
    auto_exp_comp_.store(value);
    return noop_promise();
}

GenericAcquisitionContext::status_future SessionAcquisitionContext::set_auto_exp_comp_2(double value)
{
    auto_exp_comp_2_.store(value);
    return noop_promise();
}

void SessionAcquisitionContext::set_session_info(const session_info_t& info)
{
    // Name and numbers change together under the mutex, so no frame gets a mix of old and new. The
    // numbers are those last used: after video_no 7 the next capture() is numbered 8. The call
    // waits while a capture() is in progress.
    std::scoped_lock lock(capture_mutex_);
    session_name_ = info.name;
    video_no_ = info.video_no;
    sequence_no_ = info.sequence_no;
}

GenericAcquisitionContext::session_info_t SessionAcquisitionContext::get_session_info() const
{
    // Reads all three values under one lock, so they belong to the same moment.
    std::scoped_lock lock(capture_mutex_);
    return session_info_t{session_name_, video_no_, sequence_no_};
}

// ---- getters ----

bool SessionAcquisitionContext::get_binning() const
{
    return binning_.load();
}

std::uint64_t SessionAcquisitionContext::get_driver_queue_size(const std::string&) const
{
    // No driver stands behind a replay, so this and the following queue and bandwidth queries
    // report a constant 0.
    return 0;
}

std::uint64_t SessionAcquisitionContext::get_hardware_queue_size(const std::string&) const
{
    return 0;
}

std::uint64_t SessionAcquisitionContext::get_driver_queue_used(const std::string&) const
{
    return 0;
}

std::uint64_t SessionAcquisitionContext::get_hardware_queue_used(const std::string&) const
{
    return 0;
}

std::uint32_t SessionAcquisitionContext::get_bandwidth() const
{
    return 0;
}

std::uint32_t SessionAcquisitionContext::get_bandwidth(const std::string&) const
{
    return 0;
}

double SessionAcquisitionContext::get_temperature(const std::string&) const
{
    // No sensor is read; each device id gets this same constant.
    return -1.0;
}

GenericAcquisitionContext::capability_set
SessionAcquisitionContext::get_capabilities(const std::string& mode_name) const
{
    const auto capabilities = calibration_->get_capabilities();
    // A mode the calibration does not list yields an empty set, not an error.
    const auto listed = capabilities.find(mode_name);
    return listed == capabilities.end() ? capability_set{} : listed->second;
}

GenericAcquisitionContext::capability_set SessionAcquisitionContext::get_capabilities() const
{
    // Translates the stored mode into its name and leaves the lookup to the overload above.
    return get_capabilities(data::OperatingMode::dict2.at(operation_mode_.load()));
}

std::string SessionAcquisitionContext::get_pixel_format(const std::string&) const
{
    std::scoped_lock lock(pixel_format_mutex_);
    return pixel_format_;
}

std::vector<std::string> SessionAcquisitionContext::get_available_pixel_formats(const std::string& device_id) const
{
    // The only format on offer is the one currently stored, so the list has exactly one entry.
    return {get_pixel_format(device_id)};
}

double SessionAcquisitionContext::get_gain(const std::string&) const
{
    return gain_.load();
}

double SessionAcquisitionContext::get_integration_time_multiplier(const std::string&) const
{
    return integration_time_multiplier_.load();
}

std::uint32_t SessionAcquisitionContext::get_average() const
{
    return average_.load();
}

double SessionAcquisitionContext::get_fps() const
{
    return fps_.load();
}

double SessionAcquisitionContext::get_integration_time() const
{
    return integration_time_.load();
}

bool SessionAcquisitionContext::get_auto_exp() const
{
    return auto_exp_.load();
}

bool SessionAcquisitionContext::get_isOnline(std::string) const
{
    return true;
}

data::OperatingMode::OperatingMode SessionAcquisitionContext::get_operation_mode() const
{
    return operation_mode_.load();
}

bool SessionAcquisitionContext::get_running() const
{
    return running_.load();
}

double SessionAcquisitionContext::get_auto_exp_comp() const
{
    return auto_exp_comp_.load();
}

double SessionAcquisitionContext::get_auto_exp_comp_2() const
{
    return auto_exp_comp_2_.load();
}

// Replay takes no outside files: the call throws whatever its arguments.
bool SessionAcquisitionContext::inject(std::uint64_t, const inject_files&)
{
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

std::uint8_t SessionAcquisitionContext::get_hardware_state() const
{
    return hardware_ready;
}

// Null for every index, in line with a device count of 0; callers must check before using the
// result.
mods::IDevice* SessionAcquisitionContext::get_device(std::uint32_t) const
{
    return nullptr;
}

std::uint64_t SessionAcquisitionContext::get_device_cnt() const
{
    return 0;
}

// ---- single capture ----

std::shared_future<GenericAcquisitionContext::measurement_ptr> SessionAcquisitionContext::capture(bool queue)
{
    // The whole capture, its wait for a frame included, is one step for the numbering.
    std::scoped_lock lock(capture_mutex_);
    // Blocks until the preloader delivers a frame or shutdown is requested. Setting the rate or
    // stopping a continuous run does not end this wait.
    auto measurement = take_preloaded(shutdown_.get_token());
    // Unreadable frames are left out by the preloader and never arrive here as null, so null means
    // the wait was stopped.
    if (!measurement) {
        throw common::exception_invalid_state(translate("The replay context is shutting down."), 1);
    }
    // Each single capture opens a new video: from video 7, sequence 12 it goes to video 8,
    // sequence 0. The numbers advance only once a frame is at hand, so a failed call uses none up.
    ++video_no_;
    sequence_no_ = 0;
    name_replayed(*measurement, session_name_, video_no_, sequence_no_);
    if (profiling_enabled()) {
        mark_replayed_capture(*measurement, video_no_);
    }
    if (queue) {
        // Passes a copy of the pointer, so the queue and the caller share the same measurement.
        queue_.push(measurement);
        // Counted as delivered even when the queue was full: the caller still gets it.
        statistics_->display_fps(1.0, average_.load());
    }
    // The work is already done, so the returned future is ready at once; the waiting took place
    // inside this call.
    std::promise<measurement_ptr> result;
    result.set_value(std::move(measurement));
    return result.get_future().share();
}

// ---- measurement queue ----

std::optional<GenericAcquisitionContext::measurement_ptr>
SessionAcquisitionContext::get_next_measurement(std::chrono::milliseconds timeout)
{
    return queue_.pop_for(timeout);
}

bool SessionAcquisitionContext::has_next_measurement() const
{
    return !queue_.empty();
}

// Empties the queue by way of its capacity: the limit goes to 0, the queue is checked to be empty,
// and the saved limit is put back.
void SessionAcquisitionContext::flush_measurements()
{
    // Has to be read before the next line overwrites it.
    const auto limit = get_measurement_queue_size();
    set_measurement_queue_size(0);
    if (has_next_measurement()) {
        throw common::exception_invalid_state(translate("Video queue was not flushed."), 1);
    }
    set_measurement_queue_size(limit);
}

void SessionAcquisitionContext::set_measurement_queue_size(std::uint64_t size)
{
    queue_.set_capacity(size);
}

std::uint64_t SessionAcquisitionContext::get_measurement_queue_size() const
{
    return queue_.capacity();
}

std::uint64_t SessionAcquisitionContext::get_measurement_queue_used() const
{
    return queue_.size();
}

}  // namespace halvex::acquisition

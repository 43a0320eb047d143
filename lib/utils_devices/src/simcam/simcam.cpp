#include <halvex/mods/simcam/simcam.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/host_factory.hpp>

namespace halvex::mods::simcam {

namespace simcam_detail {
/// The frame rates the worker keeps lie below this.
constexpr double fps_limit = 100.0;
}  // namespace simcam_detail

namespace {
using time_point = SimCam::time_point;
using common::relayed_types::update_status;

std::int64_t whole_ms(std::chrono::nanoseconds span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// The pixel-format names a caller may give, and the name the camera reports for each.
const std::map<std::string, std::string>& pixel_format_names()
{
    static const std::map<std::string, std::string> names{
        {"MULTI8", "Mono8"},
        {"Mono8", "Mono8"},
        {"MULTI10", "Mono10"},
        {"Mono10", "Mono10"},
        {"MULTI12", "Mono12Packed"},
        {"Mono12", "Mono12Packed"},
        {"MULTI14", "Mono14"},
        {"Mono14", "Mono14"},
        {"MULTI16", "Mono16"},
        {"Mono16", "Mono16"},
        {"MULTI10P", "Mono10Packed"},
        {"Mono10p", "Mono10Packed"},
        {"Mono10Packed", "Mono10Packed"},
        {"MULTI12P", "Mono12Packed"},
        {"Mono12p", "Mono12Packed"},
        {"Mono12Packed", "Mono12Packed"},
        {"MULTI14P", "Mono14Packed"},
        {"Mono14p", "Mono14Packed"},
        {"Mono14Packed", "Mono14Packed"},
    };
    return names;
}

setter_result refused(std::exception_ptr failure)
{
    std::promise<update_status> answer;
    answer.set_exception(std::move(failure));
    return answer.get_future().share();
}

// How long a trigger waits for its frame: 1.5 integration times in whole ms, saturated, and 100 ms of slack.
std::chrono::milliseconds trigger_timeout(double integration_time_ms)
{
    const double wanted = std::ceil(integration_time_ms * 1.5);
    constexpr auto largest = std::numeric_limits<std::uint32_t>::max();
    const auto whole = !(wanted < static_cast<double>(largest)) ? largest
                       : wanted > 0.0                           ? static_cast<std::uint32_t>(wanted)
                                                                : 0u;
    return std::chrono::milliseconds(std::int64_t{whole} + 100);
}

// Whether `served` is answered before the clock reaches `deadline`. The future cannot wait on the clock, so it is
// polled in real time, in steps no longer than what is left of the wait.
bool served_in_time(const std::shared_future<update_status>& served, const common::Clock& clock, time_point deadline)
{
    constexpr auto step = std::chrono::milliseconds(10);
    while (served.wait_for(std::clamp<common::Clock::duration>(deadline - clock.now(), {}, step)) !=
           std::future_status::ready) {
        if (clock.now() >= deadline) {
            return false;
        }
    }
    return true;
}

std::string printed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::atomic<void (*)()> change_observer{nullptr};

void report_change() noexcept
{
    if (auto* const observer = change_observer.load(std::memory_order_acquire)) {
        observer();
    }
}
}  // namespace

void SimCam::set_change_observer(void (*observer)()) noexcept
{
    change_observer.store(observer, std::memory_order_release);
}

std::shared_ptr<IDevice> SimCam::generate(const pugi::xml_node& node)
{
    try {
        return std::shared_ptr<IDevice>(new SimCam(node), &data::ForeignDelete::static_release);
    } catch (...) {
        halvex::mods::factory::note_creation_failure();  // the constructor has logged why; the caller learns it too
        return {};
    }
}

SimCam::SimCam(const pugi::xml_node& node)
{
    try {
        id_ = node.attribute("id").as_string();
        state_ = settings_type::make_shared(node);
        std::int32_t capacity = 0;
        time_point start;
        {
            auto settings = state_->get_accessor();
            display_name_ = settings->display_name;
            capacity = settings->buffer_size;
            clock_ = settings->clock;
            // The worker's time line starts where the clock base was read, not at a second reading: the start-up
            // task may move the clock in between, which would shift every capture time by that much.
            start = settings->clock_base;
        }
        frame_buffer_ = common::locked_type<data::tools::ChronoFrameBuffer>::make_shared(
            display_name_, static_cast<std::uint32_t>(capacity));
        worker_ = std::jthread([this, start](std::stop_token stop) { sim_worker(stop, start); });
    } catch (...) {
        log_exception(to_wmsg("WN0498H7XO"), "vurex_libs");
        throw;  // log_exception rethrows unless logging is off
    }
}

SimCam::~SimCam()
{
    try {
        state_->get_mutable_accessor()->stop_requested = true;
    } catch (...) {
        // The stop token below ends the worker as well.
    }
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SimCam::sim_worker(std::stop_token stop, time_point start)
{
    frame_schedule schedule;
    schedule.last_frame = start;
    bool announced = false;
    while (!stop.stop_requested()) {
        try {
            const bool go_on = worker_pass(start, schedule, announced);
            report_change();
            if (!go_on) {
                return;
            }
        } catch (...) {
            // A failed frame, or a callback that called this camera on the worker thread, costs one pass.
            common::exception_handler(translate("SimCam worker pass failed."), common::level::error, false,
                                      "vurex_libs");
            report_change();
        }
    }
}

bool SimCam::worker_pass(time_point start, frame_schedule& schedule, bool& announced)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    data::TriggerMode::TriggerMode mode{};
    bool requested = false;
    {
        auto settings = state_->get_mutable_accessor();
        if (settings->stop_requested) {
            return false;
        }
        // The pass keeps the lock for a while, as a camera answering its settings would.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!settings->online()) {
            return true;
        }
        if (!announced) {
            log_debug("[" + id_ + "] online!");
            announced = true;
        }
        settings->fps.answer(update_status::done);
        settings->gain.answer(update_status::done);
        settings->integration.answer(update_status::done);
        settings->scope_stopped.answer(update_status::done);
        if (settings->clock_adjust.pending()) {
            settings->clock_base += std::chrono::milliseconds(settings->clock_adjust.value());
            settings->clock_adjust.answer(update_status::done);
        }
        mode = settings->scope_stopped.value().trigger_mode;
        settings->run.answer(update_status::done);
        requested = settings->trigger_request.pending();
        if (!settings->run.value() || mode != data::TriggerMode::InternalClock) {
            schedule.on = false;
        }
        if (!settings->run.value()) {
            return true;
        }
    }
    const time_point t = clock_->now();
    auto settings = state_->get_mutable_accessor();
    if (mode == data::TriggerMode::InternalClock) {
        frames_due(settings, start, schedule, t);
        return true;
    }
    if (requested) {
        generate_image(settings, start);
        settings->trigger_request.answer(update_status::done);
        schedule.last_frame = t;
    }
    return true;
}

void SimCam::frames_due(settings_accessor& settings, time_point start, frame_schedule& schedule, time_point now)
{
    const double fps = settings->fps.value().value();
    // In double: the smallest frame rates give periods beyond every integer type.
    const double period_ns = 1e9 / fps;
    const auto due_at = [&](double k) {
        return schedule.anchor + std::chrono::nanoseconds(std::llround(k * period_ns));
    };
    if (!schedule.on) {
        // Started (online, running, clocked): a frame at once when a period has passed since the last one, else
        // the next is due a period after that one.
        schedule = {schedule.last_frame, schedule.last_frame, fps, 0, true};
        if (static_cast<double>((now - schedule.last_frame).count()) >= period_ns) {
            log_info("SimCam FPS: " + printed(fps));
            generate_image(settings, start, now);
            schedule.last_frame = now;
            schedule.anchor = now;
        }
        return;
    }
    if (fps != schedule.fps) {
        // A new rate counts its periods from the latest frame.
        schedule = {schedule.last_frame, schedule.last_frame, fps, 0, true};
    }
    // Passes come only every 20 ms or so, so a pass makes every frame due since the last one, each at its own time
    // on the schedule, and the rate holds up to the limit. Counted from the anchor, so no rounding adds up; the
    // slack keeps a frame due exactly now from missing by a rounding error.
    const double due = std::floor(static_cast<double>((now - schedule.anchor).count()) / period_ns + 1e-6);
    const double behind = due - static_cast<double>(schedule.frames);
    if (!(behind >= 1.0)) {
        return;
    }
    if (behind > static_cast<double>(settings->buffer_size)) {
        // More frames than the buffer holds would be lost anyway; the schedule starts again.
        char count[64];
        std::snprintf(count, sizeof count, "%.0f", behind);
        log_warning(
            to_wmsg("[" + id_ + "] fell " + count + " frames behind its clock; it goes on from now without them."),
            "vurex_libs");
        schedule = {now, now, fps, 0, true};
        return;
    }
    while (static_cast<double>(schedule.frames) < due) {
        ++schedule.frames;
        schedule.last_frame = due_at(static_cast<double>(schedule.frames));
        log_info("SimCam FPS: " + printed(fps));
        generate_image(settings, start, schedule.last_frame);
    }
}

void SimCam::generate_image(settings_accessor& settings, time_point start)
{
    generate_image(settings, start, clock_->now());
}

void SimCam::generate_image(settings_accessor& settings, time_point start, time_point moment)
{
    const auto elapsed = static_cast<std::int64_t>(static_cast<double>(whole_ms(moment - start)) * time_scale_);
    const time_point capture_time = settings->clock_base + std::chrono::milliseconds(elapsed);
    const std::uint64_t frame_id = ++settings->frame_counter;
    const double integration_ms = settings->integration.value().effective_integration_time.value();
    const std::string& channel = settings->channel_name;

    cv::Mat image(settings->image_rows, settings->image_cols, CV_8UC1, cv::Scalar(0));
    const std::string lines[] = {
        "SimCam Raw IMAGE",
        "source = " + get_ID(),
        "channel name = " + channel,
        "frame-no = " + std::to_string(frame_id),
        "inttime = " + printed(integration_ms),
        "time = " + std::to_string(whole_ms(capture_time - start)),
    };
    int baseline = 80;
    for (const auto& line : lines) {
        cv::putText(image, line, cv::Point(10, baseline), cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(255), 2,
                    cv::LINE_AA);
        baseline += 80;
    }
    cv::Mat wide;
    image.convertTo(wide, CV_16U, 16.0);  // 12-bit values: text 4080, background 0

    auto info = std::make_shared<data::CamDataInfo>();
    info->capture_time = capture_time;
    info->integration_time_ms = integration_ms;
    info->gain = settings->gain.value().value();  // the gain in force: the pass above applied any new one
    info->bit_depth = 12;
    info->temperature = 1.0;
    info->width = static_cast<std::uint32_t>(settings->image_rows);
    info->height = static_cast<std::uint32_t>(settings->image_cols);
    info->sensor_type = "SimCam";
    info->driver_name = "SimCam";
    info->user_field = "simcam image";
    info->averaged_frames = 1;
    info->frame_id = 0;
    info->binning = false;

    frame_data_map frame;
    frame.emplace(channel, data::genericdata_from_mat(wide, false));
    frame.emplace(channel + "_info", std::move(info));
    frame_buffer_->get_mutable_accessor()->insert(frame_id, capture_time, std::move(frame));

    if (data_callback_) {
        log_debug("[" + id_ + "] calling ACQ trigger for frame [" + std::to_string(frame_id) + "]");
        data_callback_(frame_id, integration_ms);
    }
}

SimCam::settings_accessor SimCam::lock_settings()
{
    return state_->get_mutable_accessor();
}

std::uint64_t SimCam::trigger()
{
    std::uint64_t frame_id = 0;
    std::shared_future<update_status> served;
    std::string name;
    {
        auto settings = state_->get_mutable_accessor();
        if (settings->scope_stopped.value().trigger_mode == data::TriggerMode::InternalClock) {
            return 0;
        }
        frame_id = settings->frame_counter + 1;
        served = settings->trigger_request.set({});
        name = settings->display_name;
    }
    report_change();
    double integration_ms = 0.0;
    {
        auto settings = state_->get_accessor();
        integration_ms = settings->integration.value().integration_time.value();
    }
    if (!served_in_time(served, *clock_, clock_->now() + trigger_timeout(integration_ms))) {
        log_error(to_wmsg(name + " trigger timed out."), "vurex_libs");
        return frame_id;  // the request stays pending and is served once the camera runs
    }
    if (served.get() == update_status::overwritten) {
        log_warning(to_wmsg(name + " trigger skipped."), "vurex_libs");
    }
    return frame_id;
}

std::uint64_t SimCam::get_NextTriggerID() const
{
    return state_->get_accessor()->frame_counter + 1;
}

double SimCam::get_AcquisitionTime() const
{
    return get_IntegrationTime();
}

double SimCam::get_temperature() const
{
    return 0.0;
}

void SimCam::setNode(int, bool)
{
    log_debug("SimCam::setNode() not implemented");
}

frame_data_map SimCam::getData(std::uint64_t trigger_id, int timeout_ms)
{
    const auto started = clock_->now();
    while (true) {
        if (auto frame = frame_buffer_->get_mutable_accessor()->extract(trigger_id)) {
            return std::move(*frame);
        }
        // The polling interval of the interface; a poll, so real time whatever the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - started);
        if (!(static_cast<double>(timeout_ms) > static_cast<double>(waited.count()))) {
            log_debug(display_name_ + " polling data timeout");
            return {};
        }
    }
}

void SimCam::flush()
{
}

std::string SimCam::get_ID() const
{
    return id_;
}

std::string SimCam::get_DisplayName() const
{
    return display_name_;
}

std::string SimCam::get_SensorInfo() const
{
    return "SimCam";
}

std::string SimCam::get_UserField() const
{
    return "SimCam";
}

std::string SimCam::get_Plugin() const
{
    return "SimCam2";
}

bool SimCam::get_IsBusy() const
{
    return false;
}

bool SimCam::get_IsAvailable() const
{
    return state_->get_accessor()->online();
}

void SimCam::registerDataCallback(frame_callback callback)
{
    {
        // The worker calls the callback under the settings lock, so the two never overlap.
        auto settings = state_->get_mutable_accessor();
        std::swap(data_callback_, callback);
    }
    // `callback` now holds the previous one, destroyed here without the lock.
}

void SimCam::unregisterDataCallback()
{
    registerDataCallback({});
}

std::vector<data::TriggerMode::TriggerMode> SimCam::get_SupportedTriggerModes() const
{
    return {data::TriggerMode::Software, data::TriggerMode::InternalClock};
}

data::TriggerMode::TriggerMode SimCam::get_TriggerMode() const
{
    return state_->get_accessor()->scope_stopped.value().trigger_mode;
}

setter_result SimCam::set_TriggerMode(data::TriggerMode::TriggerMode mode)
{
    auto settings = state_->get_mutable_accessor();
    // Frames of these modes come only while the camera runs, and nothing else starts it for them: a software
    // trigger after a stopped continuous run would otherwise wait in vain.
    if (mode == data::TriggerMode::External || mode == data::TriggerMode::Free || mode == data::TriggerMode::Software) {
        settings->run = true;
    }
    auto scope = settings->scope_stopped.value();
    scope.trigger_mode = mode;
    return settings->scope_stopped.set(std::move(scope));
}

bool SimCam::get_Run() const
{
    return state_->get_accessor()->run.value();
}

setter_result SimCam::set_Run(bool run)
{
    return state_->get_mutable_accessor()->run.set(run);
}

setter_result SimCam::set_FPS(double fps)
{
    if (!(fps < simcam_detail::fps_limit)) {
        // The caller learns the limit, not only that the rate was refused.
        char text[160];
        std::snprintf(text, sizeof text,
                      "FPS test exception: the simulated camera runs below %g frames per second, not at %g.",
                      simcam_detail::fps_limit, fps);
        return refused(std::make_exception_ptr(common::exception_invalid_value(translate_replacing(text), 1)));
    }
    auto settings = state_->get_mutable_accessor();
    auto rate = settings->fps.value();
    rate = fps;
    return settings->fps.set(rate);
}

double SimCam::get_FPS() const
{
    return state_->get_accessor()->fps.value().value();
}

setter_result SimCam::adjust_internalClock(int milliseconds)
{
    log_info("Sim Cam adjust clock by " + std::to_string(milliseconds));
    return state_->get_mutable_accessor()->clock_adjust.set(milliseconds);
}

std::uint32_t SimCam::get_bandwidth() const
{
    return 0;
}

setter_result SimCam::change_integration(common::clampy<double> SimCamDeviceState::integration_times_t::*field,
                                         double value)
{
    auto settings = state_->get_mutable_accessor();
    auto times = settings->integration.value();
    times.*field = value;
    times.recompute_effective();
    return settings->integration.set(times);
}

setter_result SimCam::set_IntegrationTime(double milliseconds)
{
    return change_integration(&SimCamDeviceState::integration_times_t::integration_time, milliseconds);
}

double SimCam::get_IntegrationTime() const
{
    return state_->get_accessor()->integration.value().integration_time.value();
}

double SimCam::get_IntegrationTimeFacts() const
{
    return state_->get_accessor()->integration.value().integration_time_factor.value();
}

setter_result SimCam::set_IntegrationTimeFacts(double factor)
{
    return change_integration(&SimCamDeviceState::integration_times_t::integration_time_factor, factor);
}

double SimCam::get_Gain() const
{
    return state_->get_accessor()->gain.value().value();
}

setter_result SimCam::set_Gain(double gain)
{
    auto settings = state_->get_mutable_accessor();
    auto value = settings->gain.value();
    value = gain;
    return settings->gain.set(value);
}

setter_result SimCam::set_pixelFormat(const std::string& format)
{
    std::string unknown_message;
    setter_result result;
    {
        auto settings = state_->get_mutable_accessor();
        auto scope = settings->scope_stopped.value();
        const auto& names = pixel_format_names();
        if (const auto found = names.find(format); found != names.end()) {
            scope.pixel_format = found->second;
        } else {
            unknown_message = settings->display_name + " unknown/unsupported pixel format: '" + format + "'";
        }
        result = settings->scope_stopped.set(std::move(scope));
    }
    if (!unknown_message.empty()) {
        log_error(to_wmsg(unknown_message), "vurex_libs");
    }
    return result;
}

std::string SimCam::get_pixelFormat() const
{
    return state_->get_accessor()->scope_stopped.value().pixel_format;
}

std::vector<std::string> SimCam::get_availablePixelFormats() const
{
    return state_->get_accessor()->scope_stopped.value().available_pixel_formats;
}

setter_result SimCam::set_binning(bool)
{
    return common::relayed_types::noop_promise();
}

std::pair<std::uint64_t, std::int64_t> SimCam::findClosestTriggerToTimestamp(time_point target,
                                                                             time_point deadline) const
{
    const auto tolerance = data::tools::frame_period_ms(get_FPS());
    // The search runs on its own thread under the buffer's own mutex; the lock is held only to start it.
    auto search = frame_buffer_->get_accessor()->find(target, deadline, tolerance);
    return data::tools::closest_trigger(std::move(search));
}

void SimCam::dropOldBuffers(time_point before)
{
    frame_buffer_->get_mutable_accessor()->dropOlderThan(before);
}

std::uint64_t SimCam::get_availableFramesCount() const
{
    return frame_buffer_->get_accessor()->availableFrames();
}

bool SimCam::get_binning() const
{
    return false;
}

std::string SimCam::get_channelName() const
{
    return state_->get_accessor()->channel_name;
}

}  // namespace halvex::mods::simcam

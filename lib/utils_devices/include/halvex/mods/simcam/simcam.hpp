#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/clock.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/data/tools/chrono_frame_buffer.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/simcam/simcam_device_state.hpp>

namespace halvex::mods::simcam {

/// A camera without hardware: it takes every setting, makes labelled 16-bit frames on its own clock
/// (InternalClock) or on software triggers, keeps them in its frame buffer and announces each through the data
/// callback. It comes online a second after construction. Thread-safe. Setters return at once; the worker
/// thread answers them on its next pass (about every 20 ms of real time) once the camera is online. On its own clock
/// it keeps the frame rate it accepts (below 100 per second): a pass makes every frame due since the last one.
/// Times (start-up, frame schedule, capture times, trigger and data timeouts) are read from the clock in place when
/// the camera is built (`common::Clock::current()`), so a test moving a `ManualClock` decides them; the worker's
/// pass rhythm and the data poll are real waits.
class HALVEX_EXPORT SimCam : public ICam {
public:
    using settings_type = common::locked_type<SimCamDeviceState>;
    using settings_accessor = settings_type::mutable_accessor;

    /// The camera of a "SimCam" device node, released through `ForeignDelete::static_release`; empty (with the
    /// failure logged) when the node is unusable.
    static std::shared_ptr<IDevice> generate(const pugi::xml_node& node);

    /// Reads the node and starts the worker. Throws what `SimCamDeviceState` throws, after logging it.
    explicit SimCam(const pugi::xml_node& node);
    /// Stops the worker within one pass and waits for it; no callback comes afterwards.
    ~SimCam() override;
    SimCam(const SimCam&) = delete;
    SimCam& operator=(const SimCam&) = delete;

    std::uint64_t trigger() override;
    std::uint64_t get_NextTriggerID() const override;
    double get_AcquisitionTime() const override;
    double get_temperature() const override;
    void setNode(int node, bool enable) override;
    frame_data_map getData(std::uint64_t trigger_id, int timeout_ms) override;
    void flush() override;
    std::string get_ID() const override;
    std::string get_DisplayName() const override;
    std::string get_SensorInfo() const override;
    std::string get_UserField() const override;
    std::string get_Plugin() const override;
    bool get_IsBusy() const override;
    bool get_IsAvailable() const override;
    void registerDataCallback(frame_callback callback) override;
    void unregisterDataCallback() override;
    std::vector<data::TriggerMode::TriggerMode> get_SupportedTriggerModes() const override;
    data::TriggerMode::TriggerMode get_TriggerMode() const override;
    setter_result set_TriggerMode(data::TriggerMode::TriggerMode mode) override;
    bool get_Run() const override;
    setter_result set_Run(bool run) override;
    /// Refuses 100 fps and more, and NaN, through the future ("FPS test exception: ..." naming the limit).
    setter_result set_FPS(double fps) override;
    double get_FPS() const override;
    setter_result adjust_internalClock(int milliseconds) override;
    std::uint32_t get_bandwidth() const override;

    setter_result set_IntegrationTime(double milliseconds) override;
    double get_IntegrationTime() const override;
    double get_IntegrationTimeFacts() const override;
    setter_result set_IntegrationTimeFacts(double factor) override;
    double get_Gain() const override;
    setter_result set_Gain(double gain) override;
    /// An unknown name is logged and the current format kept.
    setter_result set_pixelFormat(const std::string& format) override;
    std::string get_pixelFormat() const override;
    std::vector<std::string> get_availablePixelFormats() const override;
    setter_result set_binning(bool binning) override;
    std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point target,
                                                                         time_point deadline) const override;
    void dropOldBuffers(time_point before) override;
    std::uint64_t get_availableFramesCount() const override;
    bool get_binning() const override;
    std::string get_channelName() const override;

    /// Takes the settings lock; for measuring `generate_image` from outside the worker. Calling any operation of
    /// the camera while holding it throws exception_lock_error.
    settings_accessor lock_settings();
    /// Makes one frame: the next id, a capture time on the camera's time base, the image and its info record;
    /// stores it and calls the data callback. The worker calls it with the settings lock held; `start` is when the
    /// camera was built. The frame is captured now, or at `moment` where given (a frame due on the internal clock).
    void generate_image(settings_accessor& settings, time_point start);
    void generate_image(settings_accessor& settings, time_point start, time_point moment);
    /// Called after every pass of every camera's worker and after each trigger files its request, so that a test
    /// can wait for a camera's state instead of polling it. Process-wide, none by default; called on the cameras'
    /// threads, never under their locks, so it must not block.
    static void set_change_observer(void (*observer)()) noexcept;

private:
    /// Where the internal clock stands: frames are due one period of `fps` apart from `anchor` on.
    struct frame_schedule {
        time_point last_frame;  ///< when the latest frame was made, in any mode
        time_point anchor;
        double fps = 0.0;
        std::uint64_t frames = 0;  ///< made since `anchor`
        bool on = false;           ///< false while no frame is due (offline, stopped, triggered): it starts afresh
    };

    /// The worker thread; `start` is the clock's time when the camera was built.
    void sim_worker(std::stop_token stop, time_point start);
    /// One pass of the worker; whether it should go on.
    bool worker_pass(time_point start, frame_schedule& schedule, bool& announced);
    /// Makes every frame of the internal clock due by `now`, each captured at its own time.
    void frames_due(settings_accessor& settings, time_point start, frame_schedule& schedule, time_point now);
    /// Sets one integration value, recomputes the effective time and relays the whole record.
    setter_result change_integration(common::clampy<double> SimCamDeviceState::integration_times_t::*field,
                                     double value);

    frame_callback data_callback_;  // guarded by the settings lock
    std::shared_ptr<common::locked_type<data::tools::ChronoFrameBuffer>> frame_buffer_;
    std::shared_ptr<settings_type> state_;
    std::shared_ptr<common::Clock> clock_;  // the state's, which never changes
    std::string id_;
    std::string display_name_;  // the state's, which never changes: read without waiting for the worker's lock
    std::jthread worker_;
    double time_scale_ = 1.0;
};

}  // namespace halvex::mods::simcam

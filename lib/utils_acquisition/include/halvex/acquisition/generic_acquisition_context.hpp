#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>
#include <halvex/mods/fwd.hpp>

namespace halvex::acquisition {

/// What every acquisition context offers: the live one (`AcquisitionContext`) and the replay of a session file.
/// The C interface makes exactly one virtual call per function, so the order of the operations is binary interface:
/// new operations go at the end. Every operation may be called from any thread; each implementation guards its own
/// state. Always owned through std::shared_ptr; the last owner's release stops the context's threads.
class HALVEX_EXPORT GenericAcquisitionContext {
public:
    using status_future = std::shared_future<common::relayed_types::update_status>;
    using measurement_ptr = std::shared_ptr<data::Measurement>;
    using capability_set = std::set<data::OperatingModeCapabilities::OperatingModeCapabilities>;
    /// Frames read from image files by `inject`: data-item name to file path.
    using inject_files = std::map<std::string, std::filesystem::path>;

    /// The names of the measurements a context produces: "<name>_<video_no:3>_<sequence_no:4>".
    struct session_info_t {
        std::string name;
        std::uint32_t video_no;
        std::uint32_t sequence_no;
    };
    /// The same three fields, as the live context keeps them under its lock.
    struct file_credentials {
        std::string name;
        std::uint32_t video_no;
        std::uint32_t sequence_no;
    };

    /// Values of `get_hardware_state`.
    static constexpr std::uint8_t hardware_not_ready = 0;  ///< not initialized, or the primary device unavailable
    static constexpr std::uint8_t hardware_degraded = 1;   ///< another device unavailable
    static constexpr std::uint8_t hardware_ready = 2;      ///< every device available

    virtual ~GenericAcquisitionContext() = default;

    // Every setter returns the future of its change: `done` once applied, `overwritten` when a later change of the
    // same setting came first, or the failure of applying it. A caller may drop it; the setting is applied anyway.
    // Units: frames per second, milliseconds, frames per measurement; the compensations and multiplier are factors.

    virtual status_future set_fps(double fps) = 0;
    virtual status_future set_integration_time(double milliseconds) = 0;
    virtual status_future set_average(std::uint32_t count) = 0;
    /// Stops the acquisition under way in any operating mode.
    virtual status_future abort() = 0;
    /// `set_auto_exp(false)`.
    virtual status_future auto_exp_cancel() = 0;
    /// `set_auto_exp(true)`.
    virtual status_future auto_exp_start() = 0;
    virtual status_future set_auto_exp(bool on) = 0;
    virtual status_future set_running(bool on) = 0;
    // Per-device operations address a device by the id it reports; an unknown id throws exception_invalid_state
    // "Device not in list. Invalid calibration."; a camera property on a device that is no camera throws
    // exception_invalid_argument.
    virtual status_future set_trigger_mode(const std::string& device_id,
                                           const data::TriggerMode::TriggerMode& mode) = 0;
    virtual status_future set_pixel_format(const std::string& device_id, const std::string& format) = 0;
    virtual status_future set_gain(const std::string& device_id, double gain) = 0;
    virtual status_future set_integration_time_multiplier(const std::string& device_id, double factor) = 0;
    virtual void enable_node(const std::string& device_id, int node, bool enable) = 0;
    /// Runs the calibration's script of `mode`; the future answers for the whole script.
    virtual status_future set_operation_mode(data::OperatingMode::OperatingMode mode) = 0;
    virtual status_future continuous(bool on) = 0;
    /// Binning is the cameras' preview mode.
    virtual status_future set_binning(bool on) = 0;
    virtual bool get_binning() const = 0;
    virtual std::uint64_t get_driver_queue_size(const std::string& device_id) const = 0;
    virtual std::uint64_t get_hardware_queue_size(const std::string& device_id) const = 0;
    virtual std::uint64_t get_driver_queue_used(const std::string& device_id) const = 0;
    virtual std::uint64_t get_hardware_queue_used(const std::string& device_id) const = 0;
    virtual void set_session_info(const session_info_t& info) = 0;
    virtual session_info_t get_session_info() const = 0;
    /// One measurement by software trigger; with `queue` the measurement also goes into the measurement queue.
    virtual std::shared_future<measurement_ptr> capture(bool queue) = 0;
    /// The oldest queued measurement, waiting up to `timeout`; empty when none arrived.
    virtual std::optional<measurement_ptr> get_next_measurement(std::chrono::milliseconds timeout) = 0;
    virtual bool has_next_measurement() const = 0;
    virtual void flush_measurements() = 0;
    virtual void set_measurement_queue_size(std::uint64_t size) = 0;
    virtual std::uint64_t get_measurement_queue_size() const = 0;
    virtual std::uint64_t get_measurement_queue_used() const = 0;
    /// Sum of the devices' bandwidth figures.
    virtual std::uint32_t get_bandwidth() const = 0;
    virtual std::uint32_t get_bandwidth(const std::string& device_id) const = 0;
    virtual double get_temperature(const std::string& device_id) const = 0;
    /// Capabilities of the named operating mode; empty for a mode the calibration does not list.
    virtual capability_set get_capabilities(const std::string& mode_name) const = 0;
    /// Capabilities of the current operating mode.
    virtual capability_set get_capabilities() const = 0;
    virtual std::string get_pixel_format(const std::string& device_id) const = 0;
    virtual std::vector<std::string> get_available_pixel_formats(const std::string& device_id) const = 0;
    virtual double get_gain(const std::string& device_id) const = 0;
    virtual double get_integration_time_multiplier(const std::string& device_id) const = 0;
    virtual std::uint32_t get_average() const = 0;
    virtual double get_fps() const = 0;
    virtual double get_integration_time() const = 0;
    virtual bool get_auto_exp() const = 0;
    virtual bool get_isOnline(std::string device_id) const = 0;
    virtual data::OperatingMode::OperatingMode get_operation_mode() const = 0;
    virtual bool get_running() const = 0;
    virtual status_future set_auto_exp_comp(double value) = 0;
    virtual status_future set_auto_exp_comp_2(double value) = 0;
    virtual double get_auto_exp_comp() const = 0;
    virtual double get_auto_exp_comp_2() const = 0;
    /// Feeds frames read from image files as if the devices had delivered them for `trigger_id`.
    virtual bool inject(std::uint64_t trigger_id, const inject_files& files) = 0;
    /// `hardware_not_ready`, `hardware_degraded` or `hardware_ready`.
    virtual std::uint8_t get_hardware_state() const = 0;
    /// The device at `position` in ascending id order; owned by the context, valid while it lives.
    virtual mods::IDevice* get_device(std::uint32_t position) const = 0;
    virtual std::uint64_t get_device_cnt() const = 0;

protected:
    GenericAcquisitionContext() = default;
    GenericAcquisitionContext(const GenericAcquisitionContext&) = default;
    GenericAcquisitionContext& operator=(const GenericAcquisitionContext&) = default;
};

}  // namespace halvex::acquisition

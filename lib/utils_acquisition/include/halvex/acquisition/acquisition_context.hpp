#pragma once
#include <memory>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::acquisition {

/// The live acquisition context: opens the devices a calibration names, initializes them on a thread of its own
/// ("AcquisitionStartScriptRunner": start script, then the start mode's script), keeps the device-wide settings in
/// step and gathers measurements from the frames the devices announce. Thread-safe. Destroy it on a thread of
/// none of its own: the destructor stops and joins the context's threads.
class HALVEX_EXPORT AcquisitionContext : public GenericAcquisitionContext {
public:
    /// Throws exception_invalid_argument for an empty pointer, the calibration's failures while its parts are read,
    /// and exception_invalid_state "No device set as primary. Invalid calibration." when no device is flagged
    /// primary; no thread is left running then.
    explicit AcquisitionContext(std::shared_ptr<const factory::Calibration> calibration);
    /// The calibration recorded in `session`, and, once initialized, the settings saved with the recording
    /// (pixel format, gain and multiplier of each camera, binning, averaging, integration time, mode, frame rate).
    explicit AcquisitionContext(std::shared_ptr<data::SessionFile> session);
    ~AcquisitionContext() override;
    AcquisitionContext(const AcquisitionContext&) = delete;
    AcquisitionContext& operator=(const AcquisitionContext&) = delete;

    status_future set_fps(double fps) override;
    status_future set_integration_time(double milliseconds) override;
    status_future set_average(std::uint32_t count) override;
    status_future abort() override;
    status_future auto_exp_cancel() override;
    status_future auto_exp_start() override;
    status_future set_auto_exp(bool on) override;
    /// Answered `done` at once: no device applies it.
    status_future set_running(bool on) override;
    status_future set_trigger_mode(const std::string& device_id, const data::TriggerMode::TriggerMode& mode) override;
    status_future set_pixel_format(const std::string& device_id, const std::string& format) override;
    status_future set_gain(const std::string& device_id, double gain) override;
    status_future set_integration_time_multiplier(const std::string& device_id, double factor) override;
    void enable_node(const std::string& device_id, int node, bool enable) override;
    /// Throws exception_invalid_argument for a value that names no mode, before anything changes.
    status_future set_operation_mode(data::OperatingMode::OperatingMode mode) override;
    /// The future fails with exception_invalid_state in operating mode Software.
    status_future continuous(bool on) override;
    status_future set_binning(bool on) override;
    bool get_binning() const override;
    std::uint64_t get_driver_queue_size(const std::string& device_id) const override;
    std::uint64_t get_hardware_queue_size(const std::string& device_id) const override;
    std::uint64_t get_driver_queue_used(const std::string& device_id) const override;
    std::uint64_t get_hardware_queue_used(const std::string& device_id) const override;
    void set_session_info(const session_info_t& info) override;
    session_info_t get_session_info() const override;
    std::shared_future<measurement_ptr> capture(bool queue) override;
    std::optional<measurement_ptr> get_next_measurement(std::chrono::milliseconds timeout) override;
    bool has_next_measurement() const override;
    void flush_measurements() override;
    void set_measurement_queue_size(std::uint64_t size) override;
    std::uint64_t get_measurement_queue_size() const override;
    std::uint64_t get_measurement_queue_used() const override;
    std::uint32_t get_bandwidth() const override;
    std::uint32_t get_bandwidth(const std::string& device_id) const override;
    double get_temperature(const std::string& device_id) const override;
    capability_set get_capabilities(const std::string& mode_name) const override;
    capability_set get_capabilities() const override;
    std::string get_pixel_format(const std::string& device_id) const override;
    std::vector<std::string> get_available_pixel_formats(const std::string& device_id) const override;
    double get_gain(const std::string& device_id) const override;
    double get_integration_time_multiplier(const std::string& device_id) const override;
    std::uint32_t get_average() const override;
    double get_fps() const override;
    double get_integration_time() const override;
    bool get_auto_exp() const override;
    bool get_isOnline(std::string device_id) const override;
    data::OperatingMode::OperatingMode get_operation_mode() const override;
    bool get_running() const override;
    status_future set_auto_exp_comp(double value) override;
    status_future set_auto_exp_comp_2(double value) override;
    double get_auto_exp_comp() const override;
    double get_auto_exp_comp_2() const override;
    bool inject(std::uint64_t trigger_id, const inject_files& files) override;
    std::uint8_t get_hardware_state() const override;
    mods::IDevice* get_device(std::uint32_t position) const override;
    std::uint64_t get_device_cnt() const override;

    /// Whether the initialization thread has finished; once true it stays true.
    bool get_isInitialized() const;

    struct pimpl;
    /// Reaches the private implementation from tests.
    friend struct AcquisitionContextTestAccess;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::acquisition

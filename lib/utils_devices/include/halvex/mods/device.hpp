#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/mods/device_types.hpp>

namespace halvex::mods {

/// The operations every device of a calibration offers. Drivers and the acquisition meet only through this
/// interface and `ICam`, and rely on the order of the operations: new ones go at the end of `ICam`. Every operation
/// may be called from any thread, several at once. A device is held by a shared pointer whose deleter is
/// `data::ForeignDelete::static_release`. An operation a driver does not support logs at debug level and returns the
/// neutral value (false, 0, empty).
class HALVEX_EXPORT IDevice : public data::ForeignDelete {
public:
    /// Asks for one frame by software; the trigger id that frame will carry, or 0 when the current trigger mode takes
    /// no software trigger.
    virtual std::uint64_t trigger() = 0;
    /// The trigger id of the next frame.
    virtual std::uint64_t get_NextTriggerID() const = 0;
    /// How long one frame takes to acquire, in ms.
    virtual double get_AcquisitionTime() const = 0;
    /// The temperature the camera reports; 0 where it has none.
    virtual double get_temperature() const = 0;
    /// Switches a sub-unit of the device on or off.
    virtual void setNode(int node, bool enable) = 0;
    /// Removes the frame of `trigger_id` from the frame buffer and returns it, asking again every millisecond until
    /// `timeout_ms` has passed (0: one look); an empty map when it did not arrive. Trigger id 0: the oldest buffered
    /// frame that holds data.
    virtual frame_data_map getData(std::uint64_t trigger_id, int timeout_ms) = 0;
    /// May discard every frame the device holds.
    virtual void flush() = 0;
    /// The device node's "id" attribute, unique within a calibration.
    virtual std::string get_ID() const = 0;
    /// The device node's "displayName" attribute.
    virtual std::string get_DisplayName() const = 0;
    virtual std::string get_SensorInfo() const = 0;
    /// The identification text the camera's user stored in it.
    virtual std::string get_UserField() const = 0;
    /// The driver's own name.
    virtual std::string get_Plugin() const = 0;
    virtual bool get_IsBusy() const = 0;
    /// True while the device is connected and ready to deliver frames.
    virtual bool get_IsAvailable() const = 0;
    /// Replaces the frame callback (the previous one is destroyed).
    virtual void registerDataCallback(frame_callback callback) = 0;
    /// Removes the frame callback; frames are still stored.
    virtual void unregisterDataCallback() = 0;
    virtual std::vector<data::TriggerMode::TriggerMode> get_SupportedTriggerModes() const = 0;
    virtual data::TriggerMode::TriggerMode get_TriggerMode() const = 0;
    virtual setter_result set_TriggerMode(data::TriggerMode::TriggerMode mode) = 0;
    /// Whether the device is acquiring.
    virtual bool get_Run() const = 0;
    /// Starts or stops acquisition.
    virtual setter_result set_Run(bool run) = 0;
    /// Frames per second of the internally clocked mode.
    virtual setter_result set_FPS(double fps) = 0;
    virtual double get_FPS() const = 0;
    /// Shifts the time base of the capture times by `milliseconds` (signed).
    virtual setter_result adjust_internalClock(int milliseconds) = 0;
    /// The transfer bandwidth the device uses; 0 where it cannot tell.
    virtual std::uint32_t get_bandwidth() const = 0;
    /// Capacity of the driver's frame queue.
    virtual std::uint64_t get_driver_queue_size() const;
    /// Number of frame buffers on the camera side.
    virtual std::uint64_t get_hardware_queue_size() const;
    /// Frames now held by the driver.
    virtual std::uint64_t get_driver_queue_used() const;
    /// Camera-side buffers now in use.
    virtual std::uint64_t get_hardware_queue_used() const;

protected:
    IDevice() = default;
    IDevice(const IDevice&) = default;
    IDevice& operator=(const IDevice&) = default;
};

}  // namespace halvex::mods

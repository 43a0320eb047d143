#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <halvex/mods/device.hpp>

namespace halvex::mods {

/// What a camera adds to a device. Its operations follow those of `IDevice` in this order. A device is a camera
/// when a dynamic cast to `ICam` succeeds.
class HALVEX_EXPORT ICam : public IDevice {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    /// Integration time in ms.
    virtual setter_result set_IntegrationTime(double milliseconds) = 0;
    virtual double get_IntegrationTime() const = 0;
    /// The factor by which the device multiplies the common integration time.
    virtual double get_IntegrationTimeFacts() const = 0;
    virtual setter_result set_IntegrationTimeFacts(double factor) = 0;
    virtual double get_Gain() const = 0;
    virtual setter_result set_Gain(double gain) = 0;
    virtual setter_result set_pixelFormat(const std::string& format) = 0;
    virtual std::string get_pixelFormat() const = 0;
    virtual std::vector<std::string> get_availablePixelFormats() const = 0;
    virtual setter_result set_binning(bool binning) = 0;
    /// The buffered frame whose capture time is closest to `target`, searched until `deadline` with a tolerance of
    /// one frame period: (its trigger id, `target` minus its capture time in ms). When no frame matches the answer
    /// is (0, 0), never the next trigger id: a frame captured after the target may arrive in the same instant and
    /// must not be paired with it. A found id is passed on in full 64 bits. A failure of the search is rethrown.
    virtual std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point target,
                                                                                 time_point deadline) const = 0;
    /// Removes every frame captured before `before`.
    virtual void dropOldBuffers(time_point before) = 0;
    /// Entries in the frame buffer, lost frames included.
    virtual std::uint64_t get_availableFramesCount() const = 0;
    virtual bool get_binning() const = 0;
    /// The key of the device's image item in its frame data maps; followed by "_info", of its camera info record.
    virtual std::string get_channelName() const = 0;

protected:
    ICam() = default;
    ICam(const ICam&) = default;
    ICam& operator=(const ICam&) = default;
};

}  // namespace halvex::mods

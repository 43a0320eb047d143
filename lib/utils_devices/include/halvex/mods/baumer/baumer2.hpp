#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>
#include <halvex/mods/link_backed_cam.hpp>

namespace halvex::mods::baumer {

class Baumer2DeviceLink;

/// One Baumer camera of a calibration. It keeps the camera's settings, which setters change and the link's worker
/// applies (answering the setters' futures), and the delivered frames until acquisition takes them; its link owns
/// the SDK connection and its threads. When the link gives up reconnecting, a fresh link is built on a thread the
/// object owns. Thread-safe. Without the vendor runtime construction fails at once.
class HALVEX_EXPORT Baumer2 : public LinkBackedCam<Baumer2DeviceState, Baumer2DeviceLink> {
public:
    /// The camera of a "Baumer2" device node, released through `ForeignDelete::static_release`. A failure is
    /// logged ("Error creating device node.") and passed on; empty when logging does not pass it on.
    static std::shared_ptr<IDevice> generate(const pugi::xml_node& node);

    /// Reads the node, makes the frame buffer and starts the link. Throws, after logging "Failed to initialize device
    /// node.", what the settings or the link throw (exception_shared_lib without the vendor runtime).
    explicit Baumer2(const pugi::xml_node& node);
    /// Ends a running restart, then destroys the link (its threads and frame jobs end); no callback comes afterwards.
    ~Baumer2() override;
    Baumer2(const Baumer2&) = delete;
    Baumer2& operator=(const Baumer2&) = delete;

    /// A frame from the link's frame path: filed in the frame buffer and announced through the data callback; an
    /// empty map is a lost frame. Called on the link's frame threads.
    void dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time) override;

    /// In Software mode fires the camera's trigger and returns the id its frame will carry; 0 in other modes.
    std::uint64_t trigger() override;
    std::uint64_t get_NextTriggerID() const override;
    void setNode(int node, bool enable) override;
    frame_data_map getData(std::uint64_t trigger_id, int timeout_ms) override;
    /// Keeps every frame: the frames are dropped by age or when the buffer is full.
    void flush() override;
    /// "BAUMER2".
    std::string get_Plugin() const override;
    bool get_IsBusy() const override;
    std::vector<data::TriggerMode::TriggerMode> get_SupportedTriggerModes() const override;
    data::TriggerMode::TriggerMode get_TriggerMode() const override;
    setter_result set_TriggerMode(data::TriggerMode::TriggerMode mode) override;
    setter_result set_Run(bool run) override;
    setter_result set_FPS(double fps) override;
    std::uint64_t get_driver_queue_size() const override;
    std::uint64_t get_hardware_queue_size() const override;
    std::uint64_t get_driver_queue_used() const override;
    std::uint64_t get_hardware_queue_used() const override;

    /// An unknown name, or a format the frame path cannot read ("Mono14p", "Mono14Packed"), is logged and the
    /// current format kept; the returned future completes all the same.
    setter_result set_pixelFormat(const std::string& format) override;
    std::string get_pixelFormat() const override;
    std::vector<std::string> get_availablePixelFormats() const override;
    setter_result set_binning(bool binning) override;
    std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point target,
                                                                         time_point deadline) const override;
    bool get_binning() const override;
};

}  // namespace halvex::mods::baumer

#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/mods/link_backed_cam.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

namespace halvex::mods::vimba {

class VimbaDeviceLink;

/// One Allied Vision camera of a calibration. It keeps the camera's settings, which setters change and the link's
/// worker applies (answering the setters' futures, or failing them with the reason), and the delivered frames until
/// acquisition takes them; its link owns the API connection and its threads. It never calls the camera itself: the
/// software trigger, too, is a request the link executes. When the link gives up reconnecting, a fresh link is built
/// on a thread the object owns. Thread-safe. Without the vendor runtime construction fails at once.
class HALVEX_EXPORT Vimba : public LinkBackedCam<VimbaDeviceState, VimbaDeviceLink> {
public:
    /// The camera of a "Vimba" device node, released through `ForeignDelete::static_release`. A failure is
    /// logged ("Error creating device node.") and passed on; empty when logging does not pass it on.
    static std::shared_ptr<IDevice> generate(const pugi::xml_node& node);

    /// Reads the node, makes the frame buffer and starts the link. Throws, after logging "Failed to initialize device
    /// node.", what the settings or the link throw (exception_hardware_malfunction without the vendor runtime).
    explicit Vimba(const pugi::xml_node& node);
    /// Ends a running restart, then destroys the link (its threads and frame jobs end); no callback comes afterwards.
    ~Vimba() override;
    Vimba(const Vimba&) = delete;
    Vimba& operator=(const Vimba&) = delete;

    /// A frame from the frame observer: filed in the frame buffer and announced through the data callback; an empty
    /// map with a non-zero id is a lost frame, id 0xFFFFFFFF an order to empty the buffer. Called on the API's frame
    /// thread and the link's worker.
    void dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time) override;

    /// Asks the link for a software trigger and returns the next frame id, whatever the trigger mode.
    std::uint64_t trigger() override;
    std::uint64_t get_NextTriggerID() const override;
    void setNode(int node, bool enable) override;
    frame_data_map getData(std::uint64_t trigger_id, int timeout_ms) override;
    /// Empties the frame buffer.
    void flush() override;
    /// "VIMBA".
    std::string get_Plugin() const override;
    bool get_IsBusy() const override;
    std::vector<data::TriggerMode::TriggerMode> get_SupportedTriggerModes() const override;
    data::TriggerMode::TriggerMode get_TriggerMode() const override;
    setter_result set_TriggerMode(data::TriggerMode::TriggerMode mode) override;
    setter_result set_Run(bool run) override;
    setter_result set_FPS(double fps) override;

    /// An unknown name is logged and refused with exception_invalid_value; nothing is relayed.
    setter_result set_pixelFormat(const std::string& format) override;
    std::string get_pixelFormat() const override;
    std::vector<std::string> get_availablePixelFormats() const override;
    /// Binning is a device setting here: the future holds 0 at once and nothing changes.
    setter_result set_binning(bool binning) override;
    std::pair<std::uint64_t, std::int64_t> findClosestTriggerToTimestamp(time_point target,
                                                                         time_point deadline) const override;
    bool get_binning() const override;
};

}  // namespace halvex::mods::vimba

#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/data/tools/chrono_frame_buffer.hpp>
#include <halvex/mods/cam.hpp>

namespace halvex::mods {

/// What the cameras driven through a device link do alike. The camera keeps the settings of its device node, which
/// it shares with the link (`State`, read from the node), the frames the link delivers until acquisition takes them,
/// and the data callback; the link (`Link`, built from the settings, a restart callback and a data callback) owns
/// the vendor connection and its threads. When a link gives up reconnecting, a fresh one is built on a thread the
/// camera owns. A driver adds its own frame handling, trigger and the settings it treats in its own way; its
/// constructor starts the first link and its destructor stops the link before anything else. Thread-safe.
template <class State, class Link>
class HALVEX_EXPORT LinkBackedCam : public ICam {
public:
    using settings_type = common::locked_type<State>;

    LinkBackedCam(const LinkBackedCam&) = delete;
    LinkBackedCam& operator=(const LinkBackedCam&) = delete;

    /// Builds a new link on the same settings and replaces the current one, which is destroyed afterwards.
    void startLink();
    /// A frame from the link: the driver files it and announces it through the data callback. Called on the link's
    /// threads.
    virtual void dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time) = 0;

    /// The integration time.
    double get_AcquisitionTime() const override;
    double get_temperature() const override;
    std::string get_ID() const override;
    std::string get_DisplayName() const override;
    std::string get_SensorInfo() const override;
    std::string get_UserField() const override;
    /// A current link that is online.
    bool get_IsAvailable() const override;
    /// Replaces the data callback; once it returns the previous one is not called any more.
    void registerDataCallback(frame_callback callback) override;
    void unregisterDataCallback() override;
    bool get_Run() const override;
    double get_FPS() const override;
    setter_result adjust_internalClock(int milliseconds) override;
    std::uint32_t get_bandwidth() const override;

    setter_result set_IntegrationTime(double milliseconds) override;
    double get_IntegrationTime() const override;
    double get_IntegrationTimeFacts() const override;
    setter_result set_IntegrationTimeFacts(double factor) override;
    double get_Gain() const override;
    setter_result set_Gain(double gain) override;
    void dropOldBuffers(time_point before) override;
    std::uint64_t get_availableFramesCount() const override;
    std::string get_channelName() const override;

protected:
    /// How a frame poll ends when its time is up.
    enum class final_look : bool {
        none,              ///< it gives up after the last pause
        after_last_pause,  ///< it asks the frame buffer once more
    };

    /// Reads the node and makes the frame buffer; no link runs yet. Throws, after logging "Failed to initialize
    /// device node.", what the settings throw.
    explicit LinkBackedCam(const pugi::xml_node& node);
    /// Stops the link, should the driver not have done so.
    ~LinkBackedCam() override;

    /// The device `make` builds, released through `ForeignDelete::static_release`. A failure is logged ("Error
    /// creating device node.") and passed on; empty when logging does not pass it on.
    static std::shared_ptr<IDevice> created(const std::function<IDevice*()>& make);
    /// Starts the first link. Throws, after logging "Failed to initialize device node.", what the link throws.
    void start_first_link();
    /// Ends a running restart, then destroys the link (its threads and frame jobs end): no frame comes afterwards.
    void stop_link();
    std::shared_ptr<Link> current_link() const;
    settings_type& state() const;
    common::locked_type<data::tools::ChronoFrameBuffer>& frame_buffer() const;
    /// Calls the data callback, if any, and contains what it throws.
    void announce(std::uint64_t frame_id, double value);
    /// Files a frame in the frame buffer under its capture time, read from its camera information record (none:
    /// no capture time).
    void file_frame(unsigned frame_id, frame_data_map data);
    /// Takes the frame of `trigger_id` from the frame buffer, asking again after each `interval` until
    /// `timeout_ms` have passed since the first look; then logs "<display name> polling data timeout" at debug
    /// level and returns an empty map.
    frame_data_map poll_frame(std::uint64_t trigger_id, int timeout_ms, std::chrono::milliseconds interval,
                              final_look last);

private:
    struct restarter;

    mutable std::shared_mutex callback_mutex_;  // guards frame_callback_; held shared while it is called
    frame_callback frame_callback_;
    std::shared_ptr<common::locked_type<data::tools::ChronoFrameBuffer>> frame_buffer_;
    mutable std::mutex link_mutex_;  // guards link_
    std::shared_ptr<Link> link_;
    std::shared_ptr<settings_type> state_;
    std::string id_;
    std::shared_ptr<restarter> restarter_;
};

}  // namespace halvex::mods

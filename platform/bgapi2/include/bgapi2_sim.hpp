#pragma once
// Control of the Baumer GAPI stand-in's camera world, for tests and the demo: what the cameras are, plugging them,
// line triggers, faults, and what the driver wrote. Drivers never include this header. Every function is
// thread-safe.
//
// A camera in a built world behaves like this:
// - frames come while the camera acquires ("AcquisitionStart" executed) and its stream grabs
//   (StartAcquisitionContinuous): with "TriggerMode" "Off" at "AcquisitionFrameRate" frames per second, with "On"
//   one per "TriggerSoftware" (source "Software") or per line_trigger of the "TriggerSource" line; a frame that
//   finds no queued buffer is skipped and, with device events registered, reported as "TriggerSkipped";
// - a frame is ("Width" / "BinningHorizontal") x ("Height" / "BinningVertical") pixels in "PixelFormat", pixel i of
//   frame f holding pixel_value(f, i, bits) (or the bytes given by set_payload), stamped with the camera's tick
//   counter ("TimestampLatch" latches it, "GevTimestampControlReset" restarts it); frame ids start at
//   frame_id_min at every "AcquisitionStart" and the buffer's node "FrameIDMin" tells which;
// - unplugging keeps the camera's handle open, makes its features fail with LowLevelException, stops its frames
//   and sends a plug-and-play "removed" event to its interface; plugging sends "added".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bgapi2_sim {

enum class feature_type {
    integer,
    floating,
    enumeration,
    boolean,
    command,
    string,
};

/// A feature: `value` as text; `min` and `max` limit numbers (both 0: no limits); `entries` of an enumeration.
struct feature_spec {
    std::string name;
    feature_type type = feature_type::integer;
    std::string value;
    double min = 0;
    double max = 0;
    std::vector<std::string> entries;
    bool writable = true;
    std::string unit;
};

struct camera_spec {
    std::string serial;
    std::string model = "VCXG-13M";
    std::string vendor = "Baumer";
    std::optional<std::string> user_id;  ///< "DeviceUserID"; no such feature when empty
    std::string access = "RW";           ///< "RW", "RO" (another host controls it) or "NoAccess"
    std::uint32_t ip = 0;                ///< GigE address and mask, for a camera on a "GEV" interface
    std::uint32_t mask = 0;
    std::uint64_t width = 64;  ///< sensor size: the limits of "Width" and "Height"
    std::uint64_t height = 48;
    int frame_id_min = 1;  ///< 0 or 1
    std::uint64_t tick_frequency = 1'000'000'000;
    std::vector<std::string> pixel_formats{"Mono8",   "Mono10",  "Mono12",       "Mono14",      "Mono16",
                                           "Mono10p", "Mono12p", "Mono10Packed", "Mono12Packed"};
    std::vector<std::string> without;    ///< standard features this camera lacks
    std::vector<feature_spec> features;  ///< further features, or replacements of standard ones
    unsigned streams = 1;
    double temperature = 41.5;  ///< "DeviceTemperature", a float feature unless replaced
};

struct interface_spec {
    std::string id;
    std::string display_name;
    std::string tl_type = "GEV";  ///< "GEV" or "U3V"
    std::uint32_t ip = 0;         ///< "GevInterfaceSubnetIPAddress" and "GevInterfaceSubnetMask"
    std::uint32_t mask = 0;
    std::vector<camera_spec> cameras;
};

struct system_spec {
    std::string id;
    std::string vendor = "Baumer";
    std::string tl_type = "GEV";
    std::vector<interface_spec> interfaces;
};

struct world_spec {
    std::vector<system_spec> systems;
};

/// Replaces the world: the runtime is there from now on. Throws std::logic_error while the system list is loaded.
void build_world(const world_spec& world);
/// Back to a host without the runtime. Throws std::logic_error while the system list is loaded.
void reset_world();
/// Called after every change of the world: a feature written or executed, an object opened or closed, a frame
/// made or handed to the driver's handler (once the handler returned), a buffer announced, queued or revoked, an
/// event posted or taken, a call of this header that changes something. Called with the world's lock held, so it
/// must not call the stand-in; it lets a test wait for a state instead of polling. Empty: nobody is told.
void set_change_observer(std::function<void()> observer);
/// How often the system list was loaded and released.
int instance_loads();
int instance_releases();
bool instance_loaded();

void unplug(const std::string& serial);
void plug(const std::string& serial);
/// A pulse on a camera's input line ("Line0", ...).
void line_trigger(const std::string& serial, const std::string& line);
/// A device event the camera sends (delivered only while device events are registered).
void raise_device_event(const std::string& serial, const std::string& name);

enum class failure {
    error,          ///< ErrorException
    in_use,         ///< ResourceInUseException
    access_denied,  ///< AccessDeniedException
    lost,           ///< LowLevelException
    foreign,        ///< a std::runtime_error: an exception that is not the SDK's
};
/// Events waiting to be polled: plug-and-play events of an interface (by id) or device events of a camera (by
/// serial).
std::size_t pending_events(const std::string& object);

/// Makes a call fail: `object` is a system or interface id, a camera serial, serial + "/stream", or an owner +
/// "/" + feature name (owner: the serial for camera and device features, the interface id, serial + "/stream");
/// `operation` the SDK call's name ("Open", "OpenExclusive", "Refresh", "GetPnPEvent", "SetValue", "Execute",
/// "GetValue", ...) or "*" for every call on the object. `times` calls fail, or all while the fault stands (-1).
void inject_fault(const std::string& object, const std::string& operation, failure kind = failure::error,
                  int times = -1);
void clear_faults();

enum class frame_fault {
    incomplete,          ///< flagged incomplete
    non_image,           ///< payload type "Chunk"
    backward_timestamp,  ///< stamped before the camera's previous frame
    short_payload,       ///< half the image's bytes filled
};
/// The next `frames` frames of the camera carry the fault.
void inject_frame_fault(const std::string& serial, frame_fault fault, int frames = 1);
/// Holds filled buffers back from the handler (they wait for delivery) until released.
void hold_delivery(const std::string& serial, bool held);
/// The bytes of the camera's next frames instead of the pattern (empty: the pattern again).
void set_payload(const std::string& serial, std::vector<std::uint8_t> bytes);

/// The pattern: pixel `index` of frame `frame_id` with `bits` significant bits.
std::uint16_t pixel_value(std::uint64_t frame_id, std::uint64_t index, unsigned bits);
/// Pixels in a pixel format's memory layout (PFNC "Mono10p" and "Mono12p" least significant bits first; GigE
/// "Mono10Packed" and "Mono12Packed" in 3 bytes per 2 pixels; the others in 1 or 2 little-endian bytes each).
/// Throws std::invalid_argument for another format.
std::vector<std::uint8_t> encode_pixels(const std::vector<std::uint16_t>& pixels, const std::string& pixel_format);

/// One successful write or command on a feature, in the order they happened.
struct feature_write {
    std::string owner;  ///< serial (camera and device features), interface id, or serial + "/stream"
    std::string feature;
    std::string value;  ///< the value as text; "Execute" for a command
    bool operator==(const feature_write&) const = default;
};
std::vector<feature_write> feature_writes(const std::string& owner);
void clear_feature_writes();
/// A feature's value as text, or sets it as the camera would (not logged). Throws std::invalid_argument for an
/// unknown owner or feature.
std::string feature_value(const std::string& owner, const std::string& feature);
void set_feature_value(const std::string& owner, const std::string& feature, const std::string& value);
/// Sets the camera's tick counter: it runs on from `ticks`, or stands at `ticks` until set again when not `running`
/// (frames then carry exactly the stamps a test chose, however late their triggers come).
void set_ticks(const std::string& serial, std::uint64_t ticks, bool running = true);

struct camera_status {
    bool present = false;
    bool open = false;
    bool acquiring = false;
    bool grabbing = false;
    std::uint64_t announced = 0;
    std::uint64_t queued = 0;
    std::uint64_t awaiting_delivery = 0;
    std::uint64_t delivered = 0;  ///< held by the driver
    std::uint64_t frames = 0;     ///< frames filled since the world was built
    std::uint64_t skipped = 0;    ///< frames that found no queued buffer
    /// The driver's new-buffer handler: calls, and the time it held the SDK's delivery thread (ns), in all and at
    /// most.
    std::uint64_t handler_calls = 0;
    std::uint64_t handler_total_ns = 0;
    std::uint64_t handler_longest_ns = 0;
};
camera_status status(const std::string& serial);
bool interface_open(const std::string& id);
bool system_open(const std::string& id);

}  // namespace bgapi2_sim

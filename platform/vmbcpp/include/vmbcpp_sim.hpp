#pragma once
// Control of the VmbCPP stand-in's camera world, for tests and the demo: the cameras, plugging them, line
// triggers, faults, and what the driver wrote. Drivers never include this header. Every function is thread-safe.
//
// A camera in a built world behaves like this:
// - it delivers while continuous acquisition runs: with "TriggerMode" "Off" at "AcquisitionFrameRate" frames per
//   second, with "On" one frame per "TriggerSoftware" (source "Software") or per line_trigger of the
//   "TriggerSource" line; a frame that finds no queued frame is skipped;
// - a frame is ("Width" / "BinningHorizontal") x ("Height" / "BinningVertical") pixels in "PixelFormat" (its PFNC
//   code), its bytes the pattern byte k = (frame id + k) mod 256 or those given by set_payload, its ids counting
//   from 0 per acquisition run, its timestamp in ns since "TimestampReset" (or since the camera was opened);
// - unplugging closes the camera (its calls answer -5), ends its delivery, drops it from the list and tells the
//   list observers; plugging lists it again and tells them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmbcpp_sim {

enum class feature_type {
    integer,
    floating,
    enumeration,
    boolean,
    command,
    string,
};

/// A feature: `value` as text ("true"/"false" for a flag), `entries` of an enumeration.
struct feature_spec {
    std::string name;
    feature_type type = feature_type::integer;
    std::string value;
    std::vector<std::string> entries;
    bool writable = true;
};

struct camera_spec {
    std::string id;
    std::string model = "Alvium 1800 U-240c";
    std::string serial;
    std::optional<std::string> user_id;  ///< "DeviceUserID"; no such feature when empty
    bool full_access = true;             ///< false: another host holds it, only read access (2) opens
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::vector<std::string> pixel_formats{"Mono8", "Mono12", "Mono12p", "BayerRG8", "BayerRG12p", "RGB8"};
    std::vector<std::string> without;    ///< standard features this camera lacks
    std::vector<feature_spec> features;  ///< further features, or replacements of standard ones
    double temperature = 38.5;           ///< "DeviceTemperature"
};

struct world_spec {
    std::vector<camera_spec> cameras;
};

/// Replaces the world: the runtime is there from now on. Throws std::logic_error while the API is started.
void build_world(const world_spec& world);
/// Back to a host without the runtime. Throws std::logic_error while the API is started.
void reset_world();
int startups();
int shutdowns();
bool started();

void unplug(const std::string& id);
void plug(const std::string& id);
/// A pulse on a camera's input line ("Line0", ...).
void line_trigger(const std::string& id, const std::string& line);

/// Makes calls fail with `error`: `object` is "system", a camera id, or a camera id + "/" + a feature name;
/// `operation` the call's name ("QueryVersion", "Open", "GetFeatureByName", "SetValue", "GetValue",
/// "IsWritable", "RunCommand", "GetValues", "StartContinuousImageAcquisition", ...) or "*" for every call on the
/// object. `times` calls fail, or all while the fault stands (-1).
void inject_fault(const std::string& object, const std::string& operation, int error = -1, int times = -1);
void clear_faults();

enum class frame_fault {
    incomplete,   ///< receive status incomplete
    short_image,  ///< half the image's bytes filled
    no_image,     ///< GetImage fails
};
/// The next `frames` frames of the camera carry the fault.
void inject_frame_fault(const std::string& id, frame_fault fault, int frames = 1);
/// The bytes of the camera's next frames instead of the pattern (empty: the pattern again).
void set_payload(const std::string& id, std::vector<std::uint8_t> bytes);
/// Stamps the camera's next frames with `ticks` instead of its clock (empty: the clock again).
void set_timestamp(const std::string& id, std::optional<std::uint64_t> ticks);

/// The PFNC code of a pixel format name the stand-in knows; throws std::invalid_argument otherwise.
std::uint32_t pixel_format_code(const std::string& name);
/// Bytes of a width x height image in that format.
std::size_t image_bytes(const std::string& pixel_format, std::uint32_t width, std::uint32_t height);

/// One successful write or command, in the order they happened.
struct feature_write {
    std::string feature;
    std::string value;  ///< as text: "true"/"false", integers, doubles as printed by "%g", "Execute" for a command
    bool operator==(const feature_write&) const = default;
};
std::vector<feature_write> feature_writes(const std::string& id);
void clear_feature_writes();
/// A feature's value as text, or sets it as the camera would (not logged). Throws std::invalid_argument for an
/// unknown camera or feature.
std::string feature_value(const std::string& id, const std::string& feature);
void set_feature_value(const std::string& id, const std::string& feature, const std::string& value);

struct camera_status {
    bool present = false;
    bool open = false;
    int access = 0;
    bool acquiring = false;
    std::size_t announced = 0;
    std::size_t queued = 0;
    std::uint64_t delivered = 0;  ///< frames handed to the observer
    std::uint64_t skipped = 0;    ///< triggers that found no queued frame
};
camera_status status(const std::string& id);
/// Camera-list observers registered now.
std::size_t list_observers();

}  // namespace vmbcpp_sim

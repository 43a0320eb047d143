/*
 * Simulates cameras in memory: a spec becomes a tree of systems, interfaces, devices and streams,
 * and the code then acts as the hardware behind it. feature_changed turns a written or executed
 * camera feature into its effect, such as starting, triggering or latching. produce_frame takes
 * the oldest queued buffer of a stream, fills it and moves it to the awaiting queue, from which
 * deliver, the body of a stream's delivery thread, passes it to the handler. State is touched with
 * World::mutex held; the lock is let go around handler calls, waits and thread joins. Changes end
 * in notify, so that waiting threads look at the state again.
 */
#include "world.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bgapi2_sim::detail {
namespace {

feature_spec integer(std::string name, std::int64_t value, double min = 0, double max = 0)
{
    // The value travels as text and NodeSet::add parses it back. With min and max both left at 0,
    // add lifts the limits, so TimestampLatchValue gets the whole int64 range.
    return {std::move(name), feature_type::integer, std::to_string(value), min, max, {}, true, {}};
}
feature_spec floating(std::string name, double value, double min = 0, double max = 0, std::string unit = {})
{
    // std::to_string writes six decimals: 1000.0 becomes "1000.000000", and digits finer than a
    // millionth are lost before NodeSet::add parses the text.
    return {std::move(name), feature_type::floating, std::to_string(value), min, max, {}, true, std::move(unit)};
}
feature_spec enumeration(std::string name, std::string value, std::vector<std::string> entries)
{
    return {std::move(name), feature_type::enumeration, std::move(value), 0, 0, std::move(entries), true, {}};
}
feature_spec boolean(std::string name, bool value)
{
    return {std::move(name), feature_type::boolean, value ? "true" : "false", 0, 0, {}, true, {}};
}
feature_spec command(std::string name)
{
    return {std::move(name), feature_type::command, {}, 0, 0, {}, true, {}};
}

// The features every stand-in camera has unless its spec removes or replaces them.
std::vector<feature_spec> standard_features(const camera_spec& camera, bool gev)
{
    const auto w = static_cast<std::int64_t>(camera.width);
    const auto h = static_cast<std::int64_t>(camera.height);
    // Width and Height start at their upper limit, the full size from the spec. PayloadSize is
    // only a first value here, because World::build recomputes it once the nodes exist. With no
    // pixel formats in the spec, PixelFormat reads Mono8 and has no entries.
    std::vector<feature_spec> features{
        command("AcquisitionStart"),
        command("AcquisitionStop"),
        command("TriggerSoftware"),
        enumeration("TriggerMode", "Off", {"Off", "On"}),
        enumeration("TriggerSource", "Software", {"Software", "Line0", "Line1", "Line2", "Line3", "Off"}),
        enumeration("TriggerActivation", "RisingEdge", {"RisingEdge", "FallingEdge"}),
        enumeration("LineSelector", "Line0", {"Line0", "Line1", "Line2", "Line3"}),
        enumeration("LineMode", "Input", {"Input", "Output"}),
        enumeration("LineSource", "Off", {"Off", "ExposureActive", "FrameActive", "Timer1Active", "UserOutput1"}),
        enumeration("Flash", "Off", {"Off", "On"}),
        integer("Width", w, 1, static_cast<double>(w)),
        integer("Height", h, 1, static_cast<double>(h)),
        integer("OffsetY", 0, 0, static_cast<double>(h - 1)),
        enumeration("PixelFormat", camera.pixel_formats.empty() ? "Mono8" : camera.pixel_formats.front(),
                    camera.pixel_formats),
        integer("PayloadSize", w * h, 0, 1e15),
        integer("BinningHorizontal", 1, 1, 4),
        integer("BinningVertical", 1, 1, 4),
        enumeration("BinningHorizontalMode", "Sum", {"Sum", "Average"}),
        enumeration("BinningVerticalMode", "Sum", {"Sum", "Average"}),
        enumeration("BrightnessCorrection", "Off", {"Off", "On"}),
        floating("ExposureTime", 1000.0, 10.0, 1'000'000.0, "us"),
        floating("Gain", 0.0, 0.0, 24.0, "dB"),
        floating("AcquisitionFrameRate", 10.0, 1.0, 200.0, "Hz"),
        boolean("AcquisitionFrameRateEnable", false),
        boolean("ReverseX", false),
        boolean("ReverseY", false),
        command("TimestampLatch"),
        integer("TimestampLatchValue", 0),
        floating("DeviceTemperature", camera.temperature, -40.0, 150.0, "C"),
        enumeration("DeviceTemperatureSelector", "Mainboard", {"Mainboard", "Sensor"}),
        enumeration("EventSelector", "ExposureStart", {"ExposureStart", "ExposureEnd", "TriggerSkipped"}),
        enumeration("EventNotification", "Off", {"Off", "On"}),
        floating("DeviceLinkHeartbeatTimeout", 3'000'000.0, 100'000.0, 60'000'000.0, "us"),
    };
    // A camera without a user id lacks the feature altogether, which differs from having an empty
    // one.
    if (camera.user_id) {
        features.push_back({"DeviceUserID", feature_type::string, *camera.user_id, 0, 0, {}, true, {}});
    }
    if (gev) {
        features.push_back(command("GevTimestampControlLatch"));
        features.push_back(integer("GevTimestampValue", 0));
        features.push_back(command("GevTimestampControlReset"));
        features.push_back(integer("GevSCPD", 0, 0, 1e9));
        features.push_back(integer("GevSCFTD", 0, 0, 1e9));
        features.push_back(integer("GevHeartbeatTimeout", 3000, 100, 60000));
    }
    // Removal runs after the optional and GEV features are appended, so a spec can drop those too.
    features.erase(std::remove_if(features.begin(), features.end(),
                                  [&](const feature_spec& f) {
                                      return std::find(camera.without.begin(), camera.without.end(), f.name) !=
                                             camera.without.end();
                                  }),
                   features.end());
    // Extras come after the removal: a name listed in both camera.without and camera.features ends
    // up present, in the form the extra gives it.
    for (const auto& extra : camera.features) {
        auto same = std::find_if(features.begin(), features.end(),
                                 [&](const feature_spec& f) { return f.name == extra.name; });
        // A feature of the same name is replaced as a whole. Limits, entries and unit come from
        // the extra and are not merged with the standard ones.
        if (same != features.end()) {
            *same = extra;
        } else {
            features.push_back(extra);
        }
    }
    return features;
}

// Significant bits per pixel, not storage size: Mono12 gives 12 although payload_bytes counts two
// bytes for it. A name not listed here counts as 16 bits.
std::uint64_t bits_of(const std::string& format)
{
    if (format == "Mono8") {
        return 8;
    }
    if (format == "Mono10" || format == "Mono10p" || format == "Mono10Packed") {
        return 10;
    }
    if (format == "Mono12" || format == "Mono12p" || format == "Mono12Packed") {
        return 12;
    }
    return format == "Mono14" ? 14 : 16;
}

// Size and format of the next frame, with binning already applied.
struct FrameShape {
    std::uint64_t width;
    std::uint64_t height;
    std::string format;
};

// Reads the current feature values, so a write to Width or binning shows in the next frame. Where
// a feature was removed from the camera, the spec's size, a binning of 1 or Mono8 stands in.
FrameShape shape_of(const DeviceState& device)
{
    auto int_feature = [&](const char* name, std::int64_t fallback) {
        const NodeState* node = device.remote.find(name);
        return node != nullptr ? node->integer : fallback;
    };
    const NodeState* format = device.remote.find("PixelFormat");
    // The lower bound of 1 keeps the divisions below from dividing by zero.
    const auto binning_x = std::max<std::int64_t>(1, int_feature("BinningHorizontal", 1));
    const auto binning_y = std::max<std::int64_t>(1, int_feature("BinningVertical", 1));
    // Integer division drops the remainder: a width of 641 with a binning of 2 gives 320.
    return {
        static_cast<std::uint64_t>(int_feature("Width", static_cast<std::int64_t>(device.spec.width)) / binning_x),
        static_cast<std::uint64_t>(int_feature("Height", static_cast<std::int64_t>(device.spec.height)) / binning_y),
        format != nullptr ? format->text : "Mono8"};
}

// Bytes of one frame in the current shape. For 640 x 480 pixels, Mono8 needs 307200 bytes, Mono12
// 614400 and Mono12p 460800.
std::uint64_t payload_bytes(const DeviceState& device)
{
    const FrameShape shape = shape_of(device);
    const std::uint64_t count = shape.width * shape.height;
    const std::uint64_t bits = bits_of(shape.format);
    // The "p" formats pack bits without gaps and round up to a whole byte at the end of the frame:
    // 5 pixels of Mono10p are 50 bits, so 7 bytes.
    if (shape.format == "Mono10p" || shape.format == "Mono12p") {
        return (count * bits + 7) / 8;
    }
    // The "Packed" formats put two pixels into three bytes, for 10 bits as well as 12: 5 pixels
    // take 8 bytes.
    if (shape.format == "Mono10Packed" || shape.format == "Mono12Packed") {
        return (count * 3 + 1) / 2;
    }
    return count * (bits == 8 ? 1 : 2);
}

}  // namespace

// The one world is constructed on first use. The delivery threads reach it through here as well.
World& World::get()
{
    static World world;
    return world;
}

// Called with the mutex held. The observer runs inside that lock, so it must not lock the mutex
// again, which would deadlock.
void World::notify()
{
    changed.notify_all();
    if (observer) {
        observer();
    }
}

void raise(failure kind, const char* function, const std::string& description)
{
    using namespace BGAPI2::Exceptions;
    switch (kind) {
    case failure::in_use: throw ResourceInUseException(function, description);
    case failure::access_denied: throw AccessDeniedException(function, description);
    case failure::lost: throw LowLevelException(function, description);
    // This kind is thrown as a plain std::runtime_error, so a catch clause for the SDK's exception
    // types does not see it.
    case failure::foreign: throw std::runtime_error(std::string(function) + ": " + description);
    // Leaves the switch for the throw at the end, which also covers a value outside the
    // enumeration and so keeps the [[noreturn]] promise.
    case failure::error: break;
    }
    throw ErrorException(function, description);
}

// Raises the first fault in list order that matches the object exactly and the operation by name
// or by "*". Returns quietly if none matches.
void World::check(const std::string& object, const char* operation)
{
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->object != object || (it->operation != "*" && it->operation != operation)) {
            continue;
        }
        // Copied first, because erasing the fault invalidates the iterator.
        const failure kind = it->kind;
        // A fault with times 3 is thrown three times and then removed. The default of -1 is not
        // counted down, so it stands until the list is cleared.
        if (it->times > 0 && --it->times == 0) {
            faults.erase(it);
            notify();
        }
        raise(kind, operation, "injected fault on " + object);
    }
}

void World::require_loaded(const char* operation) const
{
    if (!loaded) {
        throw BGAPI2::Exceptions::NotInitializedException(operation, "Baumer GAPI runtime not available");
    }
}

// Goes through the tree in build order and returns the first match, even for a device that is not
// present. The pointer ends with the next build; null means no such serial.
DeviceState* World::find_device(const std::string& serial) const
{
    for (const auto& system : systems) {
        for (const auto& face : system->interfaces) {
            for (const auto& device : face->devices) {
                if (device->spec.serial == serial) {
                    return device.get();
                }
            }
        }
    }
    return nullptr;
}

InterfaceState* World::find_interface(const std::string& id) const
{
    for (const auto& system : systems) {
        for (const auto& face : system->interfaces) {
            if (face->spec.id == id) {
                return face.get();
            }
        }
    }
    return nullptr;
}

SystemState* World::find_system(const std::string& id) const
{
    for (const auto& system : systems) {
        if (system->spec.id == id) {
            return system.get();
        }
    }
    return nullptr;
}

// Looks up a node by the owner strings that build gives out: a serial, a serial plus "/stream", or
// an interface id. An unknown owner and an unknown name both end in std::invalid_argument.
NodeState& World::feature(const std::string& owner, const std::string& name) const
{
    NodeState* node = nullptr;
    if (const auto slash = owner.find("/stream"); slash != std::string::npos) {
        if (auto* device = find_device(owner.substr(0, slash)); device != nullptr && !device->streams.empty()) {
            // All streams of a device share one owner string, so the first stream answers for
            // them.
            node = device->streams.front()->nodes.find(name);
        }
    } else if (auto* device = find_device(owner); device != nullptr) {
        // The camera's own features come before the transport values, so a name found in both
        // resolves to the remote node.
        node = device->remote.find(name);
        if (node == nullptr) {
            node = device->local.find(name);
        }
    } else if (auto* face = find_interface(owner); face != nullptr) {
        node = face->nodes.find(name);
    }
    if (node == nullptr) {
        throw std::invalid_argument("no feature " + name + " of " + owner);
    }
    return *node;
}

// Linear search that returns the first node of that name, or null. Callers use null to tell that a
// camera lacks a feature.
NodeState* NodeSet::find(const std::string& name) const
{
    for (const auto& node : nodes) {
        if (node->name == name) {
            return node.get();
        }
    }
    return nullptr;
}

// Turns a spec into a live node and enters it in both the owning vector and the public map. Names
// in one set should be unique: on a repeat the map points to the newest node while find still
// returns the oldest.
NodeState& NodeSet::add(const std::string& owner, const feature_spec& spec)
{
    // Each node has its own heap allocation, so the addresses kept in the map stay valid when the
    // vector grows.
    auto node = std::make_unique<NodeState>();
    node->owner = owner;
    node->name = spec.name;
    node->writable = spec.writable;
    node->unit = spec.unit;
    switch (spec.type) {
    case feature_type::integer:
        node->kind = node_kind::integer;
        // Empty text means 0; text that does not start with a number makes std::stoll throw, which
        // ends the build.
        node->integer = spec.value.empty() ? 0 : std::stoll(spec.value);
        // Both limits at 0 mean "no limits". A range such as 0 to 1e9 is kept, since only one end
        // is 0.
        node->imin = spec.min == 0 && spec.max == 0 ? INT64_MIN : static_cast<std::int64_t>(spec.min);
        node->imax = spec.min == 0 && spec.max == 0 ? INT64_MAX : static_cast<std::int64_t>(spec.max);
        break;
    case feature_type::floating:
        node->kind = node_kind::floating;
        node->number = spec.value.empty() ? 0.0 : std::stod(spec.value);
        node->dmin = spec.min == 0 && spec.max == 0 ? -1e300 : spec.min;
        node->dmax = spec.min == 0 && spec.max == 0 ? 1e300 : spec.max;
        break;
    case feature_type::enumeration:
        node->kind = node_kind::enumeration;
        node->text = spec.value;
        for (const auto& entry : spec.entries) {
            auto entry_node = std::make_unique<NodeState>();
            entry_node->owner = owner;
            entry_node->name = entry;
            entry_node->text = entry;
            entry_node->kind = node_kind::entry;
            entry_node->writable = false;
            // Entries are nodes too, so that the public map can point at them. entry_nodes owns
            // them, and they live as long as the enumeration.
            ListAccess::items(node->entries)[entry] = &entry_node->node;
            node->entry_nodes.push_back(std::move(entry_node));
        }
        break;
    case feature_type::boolean:
        node->kind = node_kind::boolean;
        node->flag = spec.value == "true" || spec.value == "1";
        break;
    case feature_type::command: node->kind = node_kind::command; break;
    case feature_type::string:
        node->kind = node_kind::string;
        node->text = spec.value;
        break;
    }
    ListAccess::items(map)[spec.name] = &node->node;
    nodes.push_back(std::move(node));
    return *nodes.back();
}

// Camera counter at the given time: tick_base plus the time since tick_origin, scaled to the tick
// frequency. At 125,000,000 ticks per second one nanosecond is 0.125 ticks, so 2 s add
// 250,000,000.
std::uint64_t DeviceState::ticks(clock::time_point now) const
{
    if (ticks_stand) {
        return tick_base;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - tick_origin).count();
    const long double per_ns = static_cast<long double>(spec.tick_frequency) / 1e9L;
    return tick_base + static_cast<std::uint64_t>(static_cast<long double>(elapsed) * per_ns);
}

// Replaces the whole tree, so pointers into the old one dangle afterwards. Streams must be closed
// first: destroying a std::thread that is still joinable terminates the program.
void World::build(const world_spec& spec)
{
    systems.clear();
    ListAccess::items(list).clear();
    for (const auto& system_spec : spec.systems) {
        auto system = std::make_unique<SystemState>();
        system->spec = system_spec;
        // Public objects get raw pointers back to their states. Moving the unique_ptr into its
        // vector later does not move the state, so these stay valid.
        system->system.state_ = system.get();
        system->interface_list.system_ = system.get();
        for (const auto& face_spec : system_spec.interfaces) {
            auto face = std::make_unique<InterfaceState>();
            face->parent = system.get();
            face->spec = face_spec;
            face->face.state_ = face.get();
            face->face.nodes_ = &face->nodes.map;
            face->face.events_ = &face->events;
            face->events.owner = face_spec.id;
            face->device_list.interface_ = face.get();
            const bool gev = face_spec.tl_type == "GEV";
            if (gev) {
                face->nodes.add(face_spec.id, integer("GevInterfaceSubnetIPAddress", face_spec.ip));
                face->nodes.add(face_spec.id, integer("GevInterfaceSubnetMask", face_spec.mask));
            }
            face->nodes.add(face_spec.id, integer("PnPWaitTime", 5000, 100, 100000));
            for (const auto& camera : face_spec.cameras) {
                auto device = std::make_unique<DeviceState>();
                device->parent = face.get();
                device->spec = camera;
                device->device.state_ = device.get();
                device->device.nodes_ = &device->local.map;
                device->device.events_ = &device->events;
                device->events.owner = camera.serial;
                device->stream_list.device_ = device.get();
                device->local.add(camera.serial, integer("DeviceStreamChannelPacketSize", 1500, 576, 9000));
                if (gev) {
                    device->local.add(camera.serial, integer("GevDeviceIPAddress", camera.ip));
                    device->local.add(camera.serial, integer("GevDeviceSubnetMask", camera.mask));
                }
                for (const auto& feature : standard_features(camera, gev)) {
                    // Only camera features get this pointer. feature_changed dereferences it
                    // without a test, so interface, local and stream nodes must not be passed
                    // there.
                    device->remote.add(camera.serial, feature).camera = device.get();
                }
                // Has to wait until all remote features exist, because the size depends on Width,
                // Height, binning and PixelFormat. It also overrides a PayloadSize value given in
                // the spec.
                if (NodeState* payload = device->remote.find("PayloadSize")) {
                    payload->integer = static_cast<std::int64_t>(payload_bytes(*device));
                }
                for (unsigned i = 0; i < camera.streams; ++i) {
                    auto stream = std::make_unique<StreamState>();
                    stream->device = device.get();
                    stream->id = "Stream" + std::to_string(i);
                    stream->owner = camera.serial + "/stream";
                    stream->stream.stream_ = stream.get();
                    stream->stream.nodes_ = &stream->nodes.map;
                    stream->buffers.stream_ = stream.get();
                    if (gev) {
                        stream->nodes.add(stream->owner,
                                          enumeration("StreamDriverModel", "Socket", {"Socket", "Filter"}));
                    }
                    stream->nodes.add(stream->owner, floating("Bitrate", 0.0, 0.0, 1e12, "bps"));
                    device->streams.push_back(std::move(stream));
                }
                face->devices.push_back(std::move(device));
            }
            system->interfaces.push_back(std::move(face));
        }
        systems.push_back(std::move(system));
    }
    // Faults and recorded writes belong to the old world and do not carry over.
    faults.clear();
    writes.clear();
}

// Stops the delivery thread, waits for it and takes back the buffers. The caller holds the lock on
// entry and has it again on return, but other threads may change the world in between. A closed
// stream is left as it is.
void World::close_stream(StreamState& stream, lock_t& lock)
{
    if (!stream.open) {
        return;
    }
    // The handler runs on the delivery thread, and a thread cannot join itself.
    if (stream.delivery.get_id() == std::this_thread::get_id()) {
        throw BGAPI2::Exceptions::ErrorException("Close", "a data stream cannot be closed from its own handler");
    }
    if (stream.stopping) {  // another thread is closing it: wait for that close to end
        changed.wait(lock, [&] { return !stream.open; });
        return;
    }
    // Set before notify, so that the woken delivery thread finds it and leaves its loop.
    stream.stopping = true;
    stream.grabbing = false;
    notify();
    std::thread delivery = std::move(stream.delivery);
    // The delivery thread needs the mutex to return from its wait or from a handler call. Joining
    // with the lock held would deadlock.
    lock.unlock();
    delivery.join();
    lock.lock();
    stream.stopping = false;
    stream.open = false;
    // Cleared only after the join, when the delivery thread can no longer read them.
    stream.handler = nullptr;
    stream.user = nullptr;
    // Queued and filled buffers go back to announced, and undelivered frames are dropped. A buffer
    // already handed to the handler is in neither queue and keeps its state.
    for (auto* buffer : stream.input) {
        buffer->at = BufferState::where::announced;
    }
    for (auto* buffer : stream.awaiting) {
        buffer->at = BufferState::where::announced;
    }
    stream.input.clear();
    stream.awaiting.clear();
    notify();
}

void World::close_device(DeviceState& device, lock_t& lock)
{
    // Streams go first, while the device still counts as open. Each close may release the lock for
    // a while.
    for (auto& stream : device.streams) {
        close_stream(*stream, lock);
    }
    device.open = DeviceState::opened::no;
    device.acquiring = false;
    device.events.mode = BGAPI2::Events::EVENTMODE_UNREGISTERED;
    // Events not yet fetched are discarded with the registration.
    device.events.device.clear();
}

void World::close_interface(InterfaceState& face, lock_t& lock)
{
    for (auto& device : face.devices) {
        if (device->open != DeviceState::opened::no) {
            close_device(*device, lock);
        }
    }
    face.open = false;
    face.events.mode = BGAPI2::Events::EVENTMODE_UNREGISTERED;
    face.events.pnp.clear();
}

void World::close_system(SystemState& system, lock_t& lock)
{
    for (auto& face : system.interfaces) {
        if (face->open) {
            close_interface(*face, lock);
        }
    }
    system.open = false;
}

// Events are kept only in polling mode; in the other modes they are dropped, not saved for a later
// registration.
void World::post_device_event(DeviceState& device, const std::string& name)
{
    if (device.events.mode == BGAPI2::Events::EVENTMODE_POLLING) {
        device.events.device.emplace_back(name, device.ticks(clock::now()));
        notify();
    }
}

// Recomputes which streams produce frames by themselves: the camera is present, acquiring and not
// in trigger mode, and the stream is open and grabbing. A camera without TriggerMode counts as
// untriggered.
void World::update_free_running(DeviceState& device, clock::time_point now)
{
    const NodeState* mode = device.remote.find("TriggerMode");
    const bool free = device.present && device.acquiring && (mode == nullptr || mode->text == "Off");
    for (auto& stream : device.streams) {
        const bool running = free && stream->open && stream->grabbing;
        // Only a stream that just starts gets its first frame due at once. One already running
        // keeps its schedule, so an unrelated feature write does not disturb the frame rate.
        if (running && !stream->free_running) {
            stream->next_frame = now;
        }
        stream->free_running = running;
    }
    notify();
}

// Dispatches on the feature's name. Names without a branch still reach the end, where payload size
// and free running are brought up to date.
void World::feature_changed(NodeState& node, clock::time_point now)
{
    DeviceState& device = *node.camera;
    const std::string& name = node.name;
    if (name == "AcquisitionStart") {
        device.acquiring = true;
        // Frame ids start over with each AcquisitionStart, at the lowest id the spec allows.
        device.next_frame_id = static_cast<std::uint64_t>(device.spec.frame_id_min);
    } else if (name == "AcquisitionStop") {
        device.acquiring = false;
    } else if (name == "TriggerSoftware") {
        const NodeState* mode = device.remote.find("TriggerMode");
        const NodeState* source = device.remote.find("TriggerSource");
        // A software trigger counts only with TriggerMode "On" and the source set to "Software". A
        // camera lacking TriggerSource accepts it; one lacking TriggerMode ignores it.
        if (mode != nullptr && mode->text == "On" && (source == nullptr || source->text == "Software")) {
            produce_frame(device, now);
        }
    } else if (name == "TimestampLatch" || name == "GevTimestampControlLatch") {
        if (NodeState* value = device.remote.find(name == "TimestampLatch" ? "TimestampLatchValue"
                                                                           : "GevTimestampValue")) {
            value->integer = static_cast<std::int64_t>(device.ticks(now));
        }
    } else if (name == "GevTimestampControlReset") {
        device.tick_base = 0;
        device.tick_origin = now;
        // Without this, produce_frame would lift the small stamps after the reset back to the last
        // one from before it.
        device.last_timestamp = 0;
    }
    if (NodeState* payload = device.remote.find("PayloadSize")) {
        payload->integer = static_cast<std::int64_t>(payload_bytes(device));
    }
    update_free_running(device, now);
}

// Makes one frame for the first stream that is open and grabbing. If the camera is absent or idle,
// or no stream grabs, the trigger has no effect and is not counted as skipped.
void World::produce_frame(DeviceState& device, clock::time_point now)
{
    if (!device.present || !device.acquiring) {
        return;
    }
    StreamState* stream = nullptr;
    for (auto& candidate : device.streams) {
        if (candidate->open && candidate->grabbing) {
            stream = candidate.get();
            break;
        }
    }
    if (stream == nullptr) {
        return;
    }
    // No queued buffer means a lost frame. The return comes before the frame id is taken and the
    // frame faults are counted, so a skipped frame leaves no gap in the ids and uses up no fault.
    if (stream->input.empty()) {
        ++device.skipped;
        post_device_event(device, "TriggerSkipped");
        return;
    }
    BufferState& buffer = *stream->input.front();
    stream->input.pop_front();

    const FrameShape shape = shape_of(device);
    const std::string& format = shape.format;
    buffer.width = shape.width;
    buffer.height = shape.height;
    buffer.pixel_format = format;
    buffer.frame_id = device.next_frame_id++;
    buffer.payload_type = "Image";
    buffer.incomplete = false;

    std::uint64_t stamp = device.ticks(now);
    if (stamp < device.last_timestamp) {
        stamp = device.last_timestamp;  // the counter never runs backwards by itself
    }
    bool short_payload = false;
    // Every fault in the list applies to this same frame, so several can combine.
    for (auto it = device.frame_faults.begin(); it != device.frame_faults.end();) {
        switch (it->first) {
        case frame_fault::incomplete: buffer.incomplete = true; break;
        case frame_fault::non_image: buffer.payload_type = "Chunk"; break;
        // Half the last stamp: after 1000 this frame reads 500. last_timestamp keeps its maximum
        // of 1000, so the next normal frame is not stamped below that.
        case frame_fault::backward_timestamp: stamp = device.last_timestamp / 2; break;
        case frame_fault::short_payload: short_payload = true; break;
        }
        // A count of 2 hits this frame and the next one that is filled, then the entry goes. A
        // count starting at -1 moves away from 0 and stands.
        it = --it->second == 0 ? device.frame_faults.erase(it) : it + 1;
    }
    buffer.timestamp = stamp;
    device.last_timestamp = std::max(device.last_timestamp, stamp);

    // A payload set on the device is used as it is, whatever its size, while width, height and
    // format still come from the features.
    std::vector<std::uint8_t> bytes = device.payload;
    if (bytes.empty()) {
        const std::uint64_t count = buffer.width * buffer.height;
        std::vector<std::uint16_t> pixels(count);
        const auto bits = static_cast<unsigned>(bits_of(format));
        for (std::uint64_t i = 0; i < count; ++i) {
            pixels[i] = pixel_value(buffer.frame_id, i, bits);
        }
        bytes = encode_pixels(pixels, format);
    }
    // Only the data is halved; the buffer still reports full width and height, and the shortage
    // shows in filled.
    if (short_payload) {
        bytes.resize(bytes.size() / 2);
    }
    // The memory grows when needed but never shrinks. Bytes past filled can be left over from an
    // earlier frame.
    buffer.memory.resize(std::max<std::size_t>(buffer.memory.size(), bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.memory.begin());
    buffer.filled = bytes.size();
    if (NodeState* frame_id_min = buffer.nodes.find("FrameIDMin")) {
        frame_id_min->integer = device.spec.frame_id_min;
    }
    buffer.at = BufferState::where::awaiting;
    stream->awaiting.push_back(&buffer);
    ++device.frames;
    if (NodeState* bitrate = stream->nodes.find("Bitrate")) {
        const NodeState* rate = device.remote.find("AcquisitionFrameRate");
        // Worked out from the set frame rate, not measured: 307200 bytes at 10 Hz give 24,576,000
        // bps. Without a rate feature, one frame per second is assumed.
        bitrate->number = static_cast<double>(bytes.size()) * 8.0 * (rate != nullptr ? rate->number : 1.0);
    }
    notify();
}

// Loop of a stream's delivery thread. Each pass does one thing, hand over a buffer, produce a due
// frame or wait, and then checks stopping again.
void World::deliver(StreamState* stream)
{
    World& world = get();
    lock_t lock(world.mutex);
    while (!stream->stopping) {
        const bool held = stream->device->delivery_held;
        // Filled buffers go out before a new frame is produced. While delivery is held, production
        // goes on and frames collect in the awaiting queue until the input queue runs dry.
        if (!held && stream->handler != nullptr && !stream->awaiting.empty()) {
            BufferState* buffer = stream->awaiting.front();
            stream->awaiting.pop_front();
            buffer->at = BufferState::where::delivered;
            // Copied under the lock, since the stream's fields may change once it is released.
            const auto handler = stream->handler;
            void* const user = stream->user;
            // The handler runs unlocked, so it can make calls that take the mutex themselves.
            lock.unlock();
            const auto entered = clock::now();
            handler(user, buffer->buffer);
            // Taken before locking again, so waiting for the mutex does not count as handler time.
            const auto held = clock::now() - entered;
            lock.lock();
            DeviceState& device = *stream->device;
            ++device.handler_calls;
            device.handler_total += held;
            device.handler_longest = std::max(device.handler_longest, held);
            world.notify();  // what the handler did is done
            continue;
        }
        const auto now = clock::now();
        if (stream->free_running) {
            if (now >= stream->next_frame) {
                const NodeState* rate = stream->device->remote.find("AcquisitionFrameRate");
                const double fps = rate != nullptr && rate->number > 0 ? rate->number : 10.0;
                // Adding the period to the due time, not to now, keeps small delays from piling
                // up. At 10 fps the period is 100,000,000 ns.
                stream->next_frame += std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / fps));
                if (stream->next_frame < now) {
                    stream->next_frame = now;  // a late frame does not cause a burst
                }
                world.produce_frame(*stream->device, now);
                continue;
            }
            // Any notify ends this wait early, so a stop, a new buffer or a change of trigger mode
            // is seen before the next frame is due.
            world.changed.wait_until(lock, stream->next_frame);
        } else {
            world.changed.wait(lock);
        }
    }
}

}  // namespace bgapi2_sim::detail

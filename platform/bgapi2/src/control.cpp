// The control functions of the stand-in's camera world.
#include <bgapi2_sim.hpp>

#include <stdexcept>

#include "world.hpp"

namespace bgapi2_sim {
using namespace detail;

namespace {
// Turns a serial into the camera's state for the functions below; an unknown serial ends in
// std::invalid_argument, so callers need no null check. Call it with world.mutex held and use the
// reference only under that lock, since it points into the shared world.
DeviceState& camera(World& world, const std::string& serial)
{
    DeviceState* device = world.find_device(serial);
    if (device == nullptr) {
        throw std::invalid_argument("no camera " + serial);
    }
    return *device;
}

// Serves build_world and reset_world. A null `spec` builds an empty world and clears `built`; a
// spec without systems builds an equally empty world but sets `built`, so a present runtime with
// no systems differs from a missing one.
void replace_world(const world_spec* spec)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Checked before anything is touched, so a refused call leaves the world as it was. Objects
    // reached through a loaded system list belong to the world, and rebuilding would pull them
    // away from the driver.
    if (world.loaded) {
        throw std::logic_error("the camera world cannot change while the system list is loaded");
    }
    world.build(spec != nullptr ? *spec : world_spec{});
    world.built = spec != nullptr;
    world.notify();
}

void set_present(const std::string& serial, bool present)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    DeviceState& device = camera(world, serial);
    // Setting the state the camera already has does nothing: a second unplug in a row posts no
    // second "removed" event.
    if (device.present == present) {
        return;
    }
    // Only the presence is written here, not device.open, so status() can show a lost camera as
    // open and not present.
    device.present = present;
    // Without polling registration the event is dropped, not saved: registering after an unplug
    // does not bring that event back.
    if (device.parent->events.mode == BGAPI2::Events::EVENTMODE_POLLING) {
        device.parent->events.pnp.emplace_back(
            present ? BGAPI2::Events::PNPTYPE_DEVICEADDED : BGAPI2::Events::PNPTYPE_DEVICEREMOVED, serial);
    }
    world.update_free_running(device, clock::now());
}
}  // namespace

void build_world(const world_spec& world)
{
    replace_world(&world);
}

void reset_world()
{
    replace_world(nullptr);
}

void set_change_observer(std::function<void()> observer)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Swapped under the lock that notifications hold, so the old observer cannot be running during
    // the exchange. The swap itself notifies nobody.
    world.observer = std::move(observer);
}

int instance_loads()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return world.loads;
}

int instance_releases()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return world.releases;
}

bool instance_loaded()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return world.loaded;
}

void unplug(const std::string& serial)
{
    set_present(serial, false);
}

void plug(const std::string& serial)
{
    set_present(serial, true);
}

void line_trigger(const std::string& serial, const std::string& line)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    DeviceState& device = camera(world, serial);
    const NodeState* mode = device.remote.find("TriggerMode");
    const NodeState* source = device.remote.find("TriggerSource");
    // A pulse counts only in trigger mode and on the selected line; otherwise it is dropped
    // without an error. With "TriggerSource" at "Line0", a pulse on "Line1" makes no frame. The
    // null checks cover cameras built without these features.
    if (mode != nullptr && mode->text == "On" && source != nullptr && source->text == line) {
        world.produce_frame(device, clock::now());
    }
}

void raise_device_event(const std::string& serial, const std::string& name)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.post_device_event(camera(world, serial), name);
}

std::size_t pending_events(const std::string& object)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Interface ids are tried first, so an id that equals a serial yields the interface's count. A
    // name that is neither throws through camera().
    if (const InterfaceState* face = world.find_interface(object)) {
        return face->events.pnp.size();
    }
    return camera(world, object).events.device.size();
}

void inject_fault(const std::string& object, const std::string& operation, failure kind, int times)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // The object name is not checked, so a misspelt one raises no error here. Faults add up: a new
    // one does not replace an earlier one for the same call.
    world.faults.push_back({object, operation, kind, times});
    world.notify();
}

void clear_faults()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.faults.clear();
    world.notify();
}

void inject_frame_fault(const std::string& serial, frame_fault fault, int frames)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Appended behind faults set earlier, so several calls keep their order.
    camera(world, serial).frame_faults.emplace_back(fault, frames);
    world.notify();
}

void hold_delivery(const std::string& serial, bool held)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    camera(world, serial).delivery_held = held;
    world.notify();
}

void set_payload(const std::string& serial, std::vector<std::uint8_t> bytes)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    camera(world, serial).payload = std::move(bytes);
    world.notify();
}

std::vector<feature_write> feature_writes(const std::string& owner)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    std::vector<feature_write> out;
    for (const auto& write : world.writes) {
        // The owner must match exactly: writes logged for "A1/stream" are not returned for "A1".
        if (write.owner == owner) {
            out.push_back(write);
        }
    }
    return out;
}

void clear_feature_writes()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.writes.clear();
    world.notify();
}

std::string feature_value(const std::string& owner, const std::string& feature)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const NodeState& node = world.feature(owner, feature);
    // Each kind keeps its value in its own field, so reading `text` for a number would miss it.
    // Booleans come out as "1" or "0", never "true".
    switch (node.kind) {
    case node_kind::integer: return std::to_string(node.integer);
    case node_kind::floating: return number_text(node.number);
    case node_kind::boolean: return node.flag ? "1" : "0";
    default: return node.text;
    }
}

void set_feature_value(const std::string& owner, const std::string& feature, const std::string& value)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    NodeState& node = world.feature(owner, feature);
    // Must store into the field that feature_value() reads for the same kind. Limits, enumeration
    // entries and writability are not checked here. A number that cannot be parsed throws before
    // the assignment, leaving the node unchanged; for a boolean, text other than "1" or "true"
    // means false.
    switch (node.kind) {
    case node_kind::integer: node.integer = std::stoll(value); break;
    case node_kind::floating: node.number = std::stod(value); break;
    case node_kind::boolean: node.flag = value == "1" || value == "true"; break;
    default: node.text = value; break;
    }
    world.notify();
}

void set_ticks(const std::string& serial, std::uint64_t ticks, bool running)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    DeviceState& device = camera(world, serial);
    // `tick_base` is the count at the moment `tick_origin`, so the two are set together; an old
    // origin would count time from before this call.
    device.tick_base = ticks;
    device.ticks_stand = !running;
    device.tick_origin = clock::now();
    // The new count may lie below the last frame's stamp, so that stamp is forgotten.
    device.last_timestamp = 0;
    world.notify();
}

camera_status status(const std::string& serial)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const DeviceState& device = camera(world, serial);
    camera_status out;
    out.present = device.present;
    // Every state but `no` counts as open, so the result does not tell how the camera was opened.
    out.open = device.open != DeviceState::opened::no;
    out.acquiring = device.acquiring;
    out.frames = device.frames;
    out.skipped = device.skipped;
    out.handler_calls = device.handler_calls;
    const auto ns = [](clock::duration d) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    out.handler_total_ns = ns(device.handler_total);
    out.handler_longest_ns = ns(device.handler_longest);
    // Counts are summed over all streams, and one grabbing stream is enough for `grabbing`. The
    // lock is held throughout, so the figures belong to the same moment.
    for (const auto& stream : device.streams) {
        out.grabbing = out.grabbing || stream->grabbing;
        out.announced += stream->buffers.size();
        out.queued += stream->input.size();
        out.awaiting_delivery += stream->awaiting.size();
        // Delivered buffers are found by asking each announced buffer where it is. `announced`
        // includes buffers in every state: with 8 announced, 5 queued, 1 awaiting and 1 delivered,
        // 1 is announced only.
        for (auto it = stream->buffers.begin(); it != stream->buffers.end(); ++it) {
            out.delivered += World::buffer_at(*it->second) == BufferState::where::delivered ? 1 : 0;
        }
    }
    return out;
}

bool interface_open(const std::string& id)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const InterfaceState* face = world.find_interface(id);
    // An unknown id gives false instead of throwing, unlike the functions that take a serial; a
    // closed interface and a missing one look the same.
    return face != nullptr && face->open;
}

bool system_open(const std::string& id)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const SystemState* system = world.find_system(id);
    // As with interfaces, false means closed or unknown.
    return system != nullptr && system->open;
}

}  // namespace bgapi2_sim

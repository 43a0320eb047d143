// The system list, systems, interfaces, cameras and their event controls.
#include "world.hpp"

namespace bgapi2_sim::detail {
namespace {
using namespace BGAPI2::Exceptions;

// Walks callers down from the system list through systems, interfaces and cameras to data streams,
// and hands out queued events. A system, interface or camera must be open before it gives out the
// list of what lies below it, and Refresh fills that list with pointers to objects held in the
// world's own state. Opening sets a flag after a chain of tests, while closing is passed to the
// world together with the held lock. For events, a caller first registers for polling and then
// waits on a queue until something arrives, the time runs out or the mode changes. State that can
// change is guarded by the one world lock.
const char* access_text(const DeviceState& device)
{
    switch (device.open) {
    case DeviceState::opened::exclusive: return "OpenExclusive";
    case DeviceState::opened::read_only: return "OpenReadOnly";
    case DeviceState::opened::no: break;
    }
    return nullptr;
}

// Both ways of opening a camera come here. The tests run from the outside in, runtime, interface,
// connection, then the camera itself, and the first to fail decides the error. Nothing is changed
// until all have passed.
void open_device(DeviceState& device, bool exclusive)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const char* operation = exclusive ? "OpenExclusive" : "OpenReadOnly";
    world.require_loaded(operation);
    world.check(device.spec.serial, operation);
    if (!device.parent->open) {
        throw ObjectInvalidException(operation, "the interface of " + device.spec.serial + " is not open");
    }
    if (!device.present) {
        throw LowLevelException(operation, device.spec.serial + " is not connected");
    }
    if (device.open != DeviceState::opened::no) {
        throw ResourceInUseException(operation, device.spec.serial + " is open already");
    }
    // "NoAccess" stops both ways of opening, and exclusive access needs "RW". A camera with some
    // third access value can thus be opened for reading but not exclusively.
    if (device.spec.access == "NoAccess" || (exclusive && device.spec.access != "RW")) {
        throw AccessDeniedException(operation, device.spec.serial + " is controlled by another host");
    }
    device.open = exclusive ? DeviceState::opened::exclusive : DeviceState::opened::read_only;
    // A newly opened camera starts out not acquiring, whatever the flag held before.
    device.acquiring = false;
    world.notify();
}

/// Waits for the first event of `queue` while the mode is polling.
template <class Queue>
bool wait_event(EventSource& source, Queue& queue, std::uint64_t timeout_ms, const char* operation,
                typename Queue::value_type& out)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(source.owner, operation);
    // Without this test a caller that never registered would wait out the whole timeout.
    if (source.mode != BGAPI2::Events::EVENTMODE_POLLING) {
        throw ObjectInvalidException(operation, source.owner + " is not registered for polling");
    }
    // Waiting releases the world lock, so other threads can add events or change the mode, and
    // takes it again before the condition is tested. The mode is part of the condition so that
    // ending polling wakes the caller early. With a timeout of 0 and no event this returns
    // straight away.
    const bool arrived = world.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return !queue.empty() || source.mode != BGAPI2::Events::EVENTMODE_POLLING;
    });
    // A wait ended by a mode change finds the queue empty and looks like a timeout to the caller.
    if (!arrived || queue.empty()) {
        return false;
    }
    // The event is moved out before pop_front destroys its slot. Events leave from the front, in
    // queue order.
    out = std::move(queue.front());
    queue.pop_front();
    world.notify();
    return true;
}

void register_events(EventSource& source, BGAPI2::Events::EventMode mode, const char* operation)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(source.owner, operation);
    // Refused before anything is changed, so the earlier mode and queued events survive the
    // exception.
    if (mode == BGAPI2::Events::EVENTMODE_EVENT_HANDLER) {
        throw InvalidParameterException(operation, "only polling is offered");
    }
    source.mode = mode;
    // Both queues are emptied whichever control registered, so polling starts with events that
    // come after this call. The notify below wakes a wait_event caller whose mode has just been
    // changed.
    source.pnp.clear();
    source.device.clear();
    world.notify();
}

}  // namespace
}  // namespace bgapi2_sim::detail

namespace BGAPI2 {
using namespace bgapi2_sim::detail;

SystemList* SystemList::GetInstance()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check("SystemList", "GetInstance");
    // Tested on each call, before the loaded flag, so a missing runtime is reported even if the
    // list was loaded earlier.
    if (!world.built) {
        throw Exceptions::NotInitializedException("GetInstance", "Baumer GAPI runtime not available");
    }
    // The first call loads, and later ones return the same list untouched. Calls are not counted:
    // `loads` goes up once per load, and a single ReleaseInstance undoes any number of GetInstance
    // calls.
    if (!world.loaded) {
        world.loaded = true;
        ++world.loads;
        ListAccess::items(world.list).clear();
        world.notify();
    }
    return &world.list;
}

void SystemList::ReleaseInstance()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Releasing when nothing is loaded does nothing, so `releases` counts real unloads.
    if (!world.loaded) {
        return;
    }
    // Systems are closed while the runtime still counts as loaded; the list and the flag are reset
    // after that.
    for (auto& system : world.systems) {
        world.close_system(*system, lock);
    }
    ListAccess::items(world.list).clear();
    world.loaded = false;
    ++world.releases;
    world.notify();
}

// The argument is ignored. The list is rebuilt from the world's systems, open or not, and stays
// empty after loading until this is called.
void SystemList::Refresh(bo_bool)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.require_loaded("Refresh");
    world.check("SystemList", "Refresh");
    items_.clear();
    for (auto& system : world.systems) {
        items_[system->spec.id] = &system->system;
    }
}

// Reads the fixed description without the lock, as the other name getters here do, so the
// description must not change while other threads may ask for it.
String System::GetID() const
{
    return state_->spec.id;
}
String System::GetVendor() const
{
    return state_->spec.vendor;
}
String System::GetDisplayName() const
{
    return state_->spec.vendor + " " + state_->spec.tl_type + " system";
}
String System::GetTLType() const
{
    return state_->spec.tl_type;
}

void System::Open()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.require_loaded("Open");
    world.check(state_->spec.id, "Open");
    // Opens are not counted: a second one throws, and one Close ends the session.
    if (state_->open) {
        throw Exceptions::ResourceInUseException("Open", state_->spec.id + " is open already");
    }
    state_->open = true;
    world.notify();
}

void System::Close()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.id, "Close");
    // There is no test for an open system here, unlike Device::Close, which throws when the camera
    // is closed. The state goes to the world as it is.
    world.close_system(*state_, lock);
    world.notify();
}

bo_bool System::IsOpen() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return state_->open;
}

InterfaceList* System::GetInterfaces() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.id, "GetInterfaces");
    // Guards the way down: without an open system a caller cannot get the list that leads to its
    // interfaces.
    if (!state_->open) {
        throw Exceptions::ObjectInvalidException("GetInterfaces", state_->spec.id + " is not open");
    }
    return &state_->interface_list;
}

// The timeout is ignored, since the interfaces are already known to the world and nothing is
// searched for. Closed interfaces are listed too, as a caller needs them here in order to open
// them.
void InterfaceList::Refresh(bo_uint64)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(system_->spec.id, "Refresh");
    if (!system_->open) {
        throw Exceptions::ObjectInvalidException("Refresh", system_->spec.id + " is not open");
    }
    items_.clear();
    for (auto& face : system_->interfaces) {
        items_[face->spec.id] = &face->face;
    }
}

String Interface::GetID() const
{
    return state_->spec.id;
}
String Interface::GetDisplayName() const
{
    return state_->spec.display_name;
}
String Interface::GetTLType() const
{
    return state_->spec.tl_type;
}

void Interface::Open()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.id, "Open");
    // The parent is tested again because the system may have been closed after the caller got this
    // interface from its list.
    if (!state_->parent->open) {
        throw Exceptions::ObjectInvalidException("Open", "the system of " + state_->spec.id + " is not open");
    }
    if (state_->open) {
        throw Exceptions::ResourceInUseException("Open", state_->spec.id + " is open already");
    }
    state_->open = true;
    world.notify();
}

void Interface::Close()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.id, "Close");
    world.close_interface(*state_, lock);
    world.notify();
}

bo_bool Interface::IsOpen() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return state_->open;
}

DeviceList* Interface::GetDevices() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.id, "GetDevices");
    if (!state_->open) {
        throw Exceptions::ObjectInvalidException("GetDevices", state_->spec.id + " is not open");
    }
    return &state_->device_list;
}

System* Interface::GetParent() const
{
    return &state_->parent->system;
}

void DeviceList::Refresh(bo_uint64)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(interface_->spec.id, "Refresh");
    if (!interface_->open) {
        throw Exceptions::ObjectInvalidException("Refresh", interface_->spec.id + " is not open");
    }
    items_.clear();
    for (auto& device : interface_->devices) {
        // Cameras that are not present are left out, so one that was unplugged drops off the list
        // with this call. A pointer taken earlier still leads to the same camera state, where
        // opening it fails as not connected.
        if (device->present) {
            items_[device->spec.serial] = &device->device;
        }
    }
}

// The serial number doubles as the ID and is also the key in DeviceList.
String Device::GetID() const
{
    return state_->spec.serial;
}
String Device::GetVendor() const
{
    return state_->spec.vendor;
}
String Device::GetModel() const
{
    return state_->spec.model;
}
String Device::GetSerialNumber() const
{
    return state_->spec.serial;
}
String Device::GetDisplayName() const
{
    return state_->spec.model + " (" + state_->spec.serial + ")";
}
String Device::GetTLType() const
{
    return state_->parent->spec.tl_type;
}

String Device::GetAccessStatus() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    const char* open = access_text(*state_);
    // A camera opened here reports how it was opened, and otherwise its configured access. One
    // configured "RW" reads "OpenReadOnly" while open for reading and "RW" again once closed.
    return open != nullptr ? String(open) : String(state_->spec.access);
}

void Device::OpenExclusive()
{
    open_device(*state_, true);
}

void Device::OpenReadOnly()
{
    open_device(*state_, false);
}

void Device::Close()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.serial, "Close");
    // Closing a closed camera is an error, so callers that may close twice should ask IsOpen
    // first.
    if (state_->open == DeviceState::opened::no) {
        throw Exceptions::ObjectInvalidException("Close", state_->spec.serial + " is not open");
    }
    world.close_device(*state_, lock);
    world.notify();
}

bo_bool Device::IsOpen() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return state_->open != DeviceState::opened::no;
}

Interface* Device::GetParent() const
{
    return &state_->parent->face;
}

DataStreamList* Device::GetDataStreams() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.serial, "GetDataStreams");
    if (state_->open == DeviceState::opened::no) {
        throw Exceptions::ObjectInvalidException("GetDataStreams", state_->spec.serial + " is not open");
    }
    return &state_->stream_list;
}

NodeMap* Device::GetRemoteNodeList() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(state_->spec.serial, "GetRemoteNodeList");
    if (state_->open == DeviceState::opened::no) {
        throw Exceptions::ObjectInvalidException("GetRemoteNodeList", state_->spec.serial + " is not open");
    }
    return &state_->remote.map;
}

Node* Device::GetRemoteNode(const String& name) const
{
    // The lock is taken and released inside GetRemoteNodeList, and the lookup runs after that. A
    // closed camera and an unknown name therefore fail with different exceptions.
    return GetRemoteNodeList()->GetNode(name);
}

// Does not ask for an open camera itself; GetDataStreams did that when it handed out this list.
void DataStreamList::Refresh()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    world.check(device_->spec.serial, "Refresh");
    items_.clear();
    for (auto& stream : device_->streams) {
        items_[stream->id] = &stream->stream;
    }
}

namespace Events {

void InterfaceEventControl::RegisterPnPEvent(EventMode mode)
{
    register_events(*events_, mode, "RegisterPnPEvent");
}

EventMode InterfaceEventControl::GetEventMode() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return events_->mode;
}

bool InterfaceEventControl::GetPnPEvent(PnPEvent* event, bo_uint64 timeout_ms)
{
    // The type must match the queue's element exactly, because wait_event takes its result as a
    // reference to that type.
    std::pair<PnPType, std::string> next;
    if (!wait_event(*events_, events_->pnp, timeout_ms, "GetPnPEvent", next)) {
        return false;
    }
    // The lock is already released here, which is fine because `next` is this call's own copy. On
    // a timeout the caller's event is left unchanged.
    event->type_ = next.first;
    event->serial_ = next.second;
    return true;
}

void DeviceEventControl::RegisterDeviceEvent(EventMode mode)
{
    register_events(*events_, mode, "RegisterDeviceEvent");
}

EventMode DeviceEventControl::GetEventMode() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return events_->mode;
}

bool DeviceEventControl::GetDeviceEvent(DeviceEvent* event, bo_uint64 timeout_ms)
{
    // Device events carry a name and a timestamp, where plug events carry a type and a serial
    // number; the waiting is the same.
    std::pair<std::string, std::uint64_t> next;
    if (!wait_event(*events_, events_->device, timeout_ms, "GetDeviceEvent", next)) {
        return false;
    }
    event->name_ = next.first;
    event->timestamp_ = next.second;
    return true;
}

}  // namespace Events
}  // namespace BGAPI2

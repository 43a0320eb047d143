#pragma once
// The stand-in's camera world: every SDK object's state, guarded by one mutex. The public objects live inside
// these states and point back to them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <bgapi2_genicam.hpp>
#include <bgapi2_sim.hpp>

namespace bgapi2_sim::detail {

using clock = std::chrono::steady_clock;
using lock_t = std::unique_lock<std::mutex>;

/// The id maps of the SDK's lists, for the world that fills them.
struct ListAccess {
    template <class T>
    static std::map<BGAPI2::String, T*>& items(BGAPI2::ObjectMap<T>& map)
    {
        return map.items_;
    }
    template <class T>
    static const std::map<BGAPI2::String, T*>& items(const BGAPI2::ObjectMap<T>& map)
    {
        return map.items_;
    }
};

enum class node_kind {
    integer,
    floating,
    enumeration,
    entry,
    boolean,
    command,
    string,
};

struct NodeState {
    NodeState() { node.state_ = this; }
    BGAPI2::Node node;
    std::string owner;  // who the node belongs to: serial, interface id, serial + "/stream", or "" (buffer)
    std::string name;
    node_kind kind = node_kind::integer;
    std::int64_t integer = 0;
    std::int64_t imin = 0;
    std::int64_t imax = 0;
    double number = 0;
    double dmin = 0;
    double dmax = 0;
    bool flag = false;
    std::string text;  // string value, enumeration entry
    bool writable = true;
    std::string unit;
    DeviceState* camera = nullptr;  // set for a camera feature: needs the camera open and present
    BGAPI2::NodeMap entries;
    std::vector<std::unique_ptr<NodeState>> entry_nodes;
};

/// A node list and the nodes in it.
struct NodeSet {
    BGAPI2::NodeMap map;
    std::vector<std::unique_ptr<NodeState>> nodes;

    NodeState* find(const std::string& name) const;
    NodeState& add(const std::string& owner, const feature_spec& spec);
};

/// A queue of events behind an event control.
struct EventSource {
    std::string owner;  // fault object
    BGAPI2::Events::EventMode mode = BGAPI2::Events::EVENTMODE_UNREGISTERED;
    std::deque<std::pair<BGAPI2::Events::PnPType, std::string>> pnp;
    std::deque<std::pair<std::string, std::uint64_t>> device;
};

struct BufferState {
    enum class where {
        announced,
        queued,
        awaiting,
        delivered,
    };
    BGAPI2::Buffer* buffer = nullptr;
    StreamState* stream = nullptr;
    std::string id;
    where at = where::announced;
    std::vector<std::uint8_t> memory;
    std::uint64_t filled = 0;
    std::uint64_t frame_id = 0;
    std::string payload_type = "Image";
    std::string pixel_format;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t timestamp = 0;
    bool incomplete = false;
    NodeSet nodes;
};

struct StreamState {
    BGAPI2::DataStream stream;
    DeviceState* device = nullptr;
    std::string id;
    std::string owner;  // serial + "/stream"
    NodeSet nodes;
    BGAPI2::BufferList buffers;
    std::uint64_t next_buffer_id = 0;
    bool open = false;
    bool grabbing = false;
    void* user = nullptr;
    BGAPI2::Events::NewBufferEventHandler handler = nullptr;
    std::deque<BufferState*> input;     // queued, oldest first
    std::deque<BufferState*> awaiting;  // filled, oldest first
    std::thread delivery;               // runs while open
    bool stopping = false;
    bool free_running = false;
    clock::time_point next_frame{};
};

struct DeviceState {
    BGAPI2::Device device;
    InterfaceState* parent = nullptr;
    camera_spec spec;
    NodeSet local;   // transport values of the device
    NodeSet remote;  // the camera's features
    BGAPI2::DataStreamList stream_list;
    std::vector<std::unique_ptr<StreamState>> streams;
    EventSource events;
    bool present = true;
    enum class opened {
        no,
        exclusive,
        read_only,
    } open = opened::no;
    bool acquiring = false;
    std::uint64_t next_frame_id = 0;
    std::uint64_t last_timestamp = 0;
    std::uint64_t tick_base = 0;
    clock::time_point tick_origin = clock::now();
    bool ticks_stand = false;  // the counter stays at tick_base
    std::uint64_t frames = 0;
    std::uint64_t skipped = 0;
    std::uint64_t handler_calls = 0;  // how long the driver's handler held the delivery thread
    clock::duration handler_total{};
    clock::duration handler_longest{};
    std::vector<std::pair<frame_fault, int>> frame_faults;
    bool delivery_held = false;
    std::vector<std::uint8_t> payload;

    std::uint64_t ticks(clock::time_point now) const;
};

struct InterfaceState {
    BGAPI2::Interface face;
    SystemState* parent = nullptr;
    interface_spec spec;
    NodeSet nodes;
    BGAPI2::DeviceList device_list;
    std::vector<std::unique_ptr<DeviceState>> devices;
    EventSource events;
    bool open = false;
};

struct SystemState {
    BGAPI2::System system;
    system_spec spec;
    BGAPI2::InterfaceList interface_list;
    std::vector<std::unique_ptr<InterfaceState>> interfaces;
    bool open = false;
};

struct Fault {
    std::string object;
    std::string operation;
    failure kind = failure::error;
    int times = -1;
};

struct World {
    std::mutex mutex;                 // guards everything below and every object state
    std::condition_variable changed;  // events, frames, delivery, stream stops
    std::function<void()> observer;   // told of every change, under the lock
    bool built = false;
    bool loaded = false;
    int loads = 0;
    int releases = 0;
    BGAPI2::SystemList list;
    std::vector<std::unique_ptr<SystemState>> systems;
    std::vector<Fault> faults;
    std::vector<feature_write> writes;

    static World& get();

    /// After every change of the world: wakes its own waits and tells the observer.
    void notify();

    /// Throws the fault standing for this call, if any.
    void check(const std::string& object, const char* operation);
    /// Throws NotInitializedException unless the list is loaded.
    void require_loaded(const char* operation) const;

    DeviceState* find_device(const std::string& serial) const;
    InterfaceState* find_interface(const std::string& id) const;
    SystemState* find_system(const std::string& id) const;
    NodeState& feature(const std::string& owner, const std::string& name) const;

    void build(const world_spec& spec);

    // Closing, innermost first. The lock is released while a delivery thread is joined.
    void close_stream(StreamState& stream, lock_t& lock);
    void close_device(DeviceState& device, lock_t& lock);
    void close_interface(InterfaceState& face, lock_t& lock);
    void close_system(SystemState& system, lock_t& lock);

    /// What a camera does when one of its features is written or executed.
    void feature_changed(NodeState& node, clock::time_point now);
    /// A trigger reached the camera: fills a buffer or skips the frame.
    void produce_frame(DeviceState& device, clock::time_point now);
    void update_free_running(DeviceState& device, clock::time_point now);
    void post_device_event(DeviceState& device, const std::string& name);
    static void deliver(StreamState* stream);

    static BufferState::where buffer_at(const BGAPI2::Buffer& buffer) { return buffer.state_->at; }
};

// Throwing helpers: the type of `kind`, the call's name and a description.
[[noreturn]] void raise(failure kind, const char* function, const std::string& description);

/// A floating value as the SDK shows it: six significant digits, no trailing zeros.
std::string number_text(double value);

}  // namespace bgapi2_sim::detail

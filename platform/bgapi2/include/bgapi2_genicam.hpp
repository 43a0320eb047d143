#pragma once
// Stand-in for the Baumer GAPI calls the Baumer driver makes, under the SDK's names, written by us. It runs a camera
// world that the tests build through bgapi2_sim.hpp; without one, loading the system list fails as it does on a host
// without the vendor runtime. A build with the vendor SDK puts the vendor's header in place of this one.
//
// Objects (systems, interfaces, devices, streams, nodes) belong to the world and stay valid until the world is
// reset; buffers are made and deleted by the caller, as with the SDK. Every call is thread-safe; failures are
// thrown as classes derived from Exceptions::IException. A new-buffer handler runs on a delivery thread of its data
// stream, one buffer at a time.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>

namespace bgapi2_sim::detail {
struct World;
struct NodeState;
struct SystemState;
struct InterfaceState;
struct DeviceState;
struct StreamState;
struct BufferState;
struct EventSource;
struct ListAccess;
}  // namespace bgapi2_sim::detail

namespace BGAPI2 {

using bo_int64 = std::int64_t;
using bo_uint64 = std::uint64_t;
using bo_double = double;
using bo_bool = bool;

/// The SDK's text type.
class String {
public:
    String() = default;
    String(const char* text) : text_(text != nullptr ? text : "") {}
    String(std::string text) : text_(std::move(text)) {}
    const char* get() const noexcept { return text_.c_str(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool operator==(const String&) const = default;
    std::strong_ordering operator<=>(const String&) const = default;

private:
    std::string text_;
};
std::ostream& operator<<(std::ostream& out, const String& text);

namespace Exceptions {
/// Root of every failure of the SDK.
class IException {
public:
    virtual ~IException() = default;
    virtual String GetErrorDescription() const = 0;
    virtual String GetFunctionName() const = 0;
    virtual String GetType() const = 0;
};

/// The failures the stand-in throws; the type text is the class name.
class Exception : public IException {
public:
    Exception(String type, String function, String description);
    String GetErrorDescription() const override { return description_; }
    String GetFunctionName() const override { return function_; }
    String GetType() const override { return type_; }

private:
    String type_;
    String function_;
    String description_;
};

#define BGAPI2_STANDIN_EXCEPTION(name)                                                                                 \
    class name : public Exception {                                                                                    \
    public:                                                                                                            \
        name(String function, String description) : Exception(#name, std::move(function), std::move(description)) {}   \
    };
BGAPI2_STANDIN_EXCEPTION(ErrorException)
BGAPI2_STANDIN_EXCEPTION(NotInitializedException)
BGAPI2_STANDIN_EXCEPTION(NotAvailableException)
BGAPI2_STANDIN_EXCEPTION(NotFoundException)
BGAPI2_STANDIN_EXCEPTION(InvalidParameterException)
BGAPI2_STANDIN_EXCEPTION(OutOfRangeException)
BGAPI2_STANDIN_EXCEPTION(ResourceInUseException)
BGAPI2_STANDIN_EXCEPTION(AccessDeniedException)
BGAPI2_STANDIN_EXCEPTION(ObjectInvalidException)
BGAPI2_STANDIN_EXCEPTION(LowLevelException)
#undef BGAPI2_STANDIN_EXCEPTION
}  // namespace Exceptions

class Node;
class System;
class Interface;
class Device;
class DataStream;
class Buffer;

/// Objects of one kind by their id (nodes by name, enumeration entries by entry name), in id order.
template <class T>
class ObjectMap {
public:
    using iterator = typename std::map<String, T*>::iterator;
    using const_iterator = typename std::map<String, T*>::const_iterator;
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    iterator find(const String& id) { return items_.find(id); }
    std::size_t size() const { return items_.size(); }

protected:
    friend struct bgapi2_sim::detail::ListAccess;
    std::map<String, T*> items_;
};

/// The features of one object. Fixed once the object exists.
class NodeMap : public ObjectMap<Node> {
public:
    bool GetNodePresent(const String& name) const { return items_.count(name) != 0; }
    /// Throws NotFoundException for a name the map lacks.
    Node* GetNode(const String& name) const;
    std::size_t GetNodeCount() const { return items_.size(); }
};

/// An object that has features of its own.
class INode {
public:
    NodeMap* GetNodeList() const { return nodes_; }
    /// Throws NotFoundException for a name the object lacks.
    Node* GetNode(const String& name) const { return nodes_->GetNode(name); }

protected:
    friend struct bgapi2_sim::detail::World;
    NodeMap* nodes_ = nullptr;
};

/// One feature. Interface types: "IInteger", "IFloat", "IEnumeration", "IEnumEntry", "IBoolean", "ICommand",
/// "IString". A value outside the limits or an enumeration entry the node lacks is refused
/// (OutOfRangeException, InvalidParameterException); a call that does not fit the type throws
/// InvalidParameterException. A camera feature needs the camera open and connected.
class Node {
public:
    String GetName() const;
    String GetInterface() const;
    bool IsReadable() const;
    bool IsWriteable() const;
    /// The value as text (numbers in decimal, an enumeration its entry name).
    String GetValue() const;
    void SetValue(const String& value);
    String GetString() const;
    void SetString(const String& value);
    bo_int64 GetInt() const;
    void SetInt(bo_int64 value);
    bo_int64 GetIntMin() const;
    bo_int64 GetIntMax() const;
    bo_double GetDouble() const;
    void SetDouble(bo_double value);
    bo_double GetDoubleMin() const;
    bo_double GetDoubleMax() const;
    bo_bool GetBool() const;
    void SetBool(bo_bool value);
    void Execute();
    String GetUnit() const;
    bo_bool HasUnit() const;
    /// The entries of an enumeration, by name.
    NodeMap* GetEnumNodeList() const;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

private:
    friend struct bgapi2_sim::detail::NodeState;
    Node() = default;
    bgapi2_sim::detail::NodeState* state_ = nullptr;
};

namespace Events {
enum EventMode : int {
    EVENTMODE_UNREGISTERED = 0,
    EVENTMODE_POLLING = 1,
    EVENTMODE_EVENT_HANDLER = 2,
};
enum PnPType : int {
    PNPTYPE_DEVICEREMOVED = 0,
    PNPTYPE_DEVICEADDED = 1,
};

class PnPEvent {
public:
    PnPType GetPnPType() const { return type_; }
    String GetSerialNumber() const { return serial_; }

private:
    friend class InterfaceEventControl;
    PnPType type_ = PNPTYPE_DEVICEREMOVED;
    String serial_;
};

class DeviceEvent {
public:
    String GetName() const { return name_; }
    bo_uint64 GetTimeStamp() const { return timestamp_; }

private:
    friend class DeviceEventControl;
    String name_;
    bo_uint64 timestamp_ = 0;
};

/// Plug-and-play events of an interface; they are kept only while registered for polling.
class InterfaceEventControl {
public:
    void RegisterPnPEvent(EventMode mode);
    EventMode GetEventMode() const;
    /// Waits up to `timeout_ms` for the next event; false when none came.
    bool GetPnPEvent(PnPEvent* event, bo_uint64 timeout_ms);

protected:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::EventSource* events_ = nullptr;
};

/// Events a camera sends (such as "TriggerSkipped"); kept only while registered for polling.
class DeviceEventControl {
public:
    void RegisterDeviceEvent(EventMode mode);
    EventMode GetEventMode() const;
    /// Waits up to `timeout_ms` for the next event; false when none came.
    bool GetDeviceEvent(DeviceEvent* event, bo_uint64 timeout_ms);

protected:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::EventSource* events_ = nullptr;
};

/// Called on the stream's delivery thread with the registered user pointer and a filled buffer.
using NewBufferEventHandler = void (*)(void* user, Buffer* buffer);

class DataStreamEventControl {
public:
    /// Replaces the handler; a null handler stops the delivery (filled buffers then wait).
    void RegisterNewBufferEventHandler(void* user, NewBufferEventHandler handler);

protected:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::StreamState* stream_ = nullptr;
};
}  // namespace Events

class InterfaceList : public ObjectMap<Interface> {
public:
    /// Lists the interfaces of the (open) system.
    void Refresh(bo_uint64 timeout_ms);

private:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::SystemState* system_ = nullptr;
};

class DeviceList : public ObjectMap<Device> {
public:
    /// Lists the cameras connected to the (open) interface now.
    void Refresh(bo_uint64 timeout_ms);

private:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::InterfaceState* interface_ = nullptr;
};

class DataStreamList : public ObjectMap<DataStream> {
public:
    void Refresh();

private:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::DeviceState* device_ = nullptr;
};

/// The buffers announced on a stream. A buffer is in one of four states: announced only, queued (waiting to be
/// filled), awaiting delivery (filled), or delivered (held by the caller until it queues it again).
class BufferList : public ObjectMap<Buffer> {
public:
    /// Announces a new buffer; its memory comes from the SDK. Throws ResourceInUseException for a buffer of another
    /// stream.
    void Add(Buffer* buffer);
    /// Takes an announced buffer that is neither queued nor awaiting delivery off the list; the caller deletes it.
    Buffer* RevokeBuffer(Buffer* buffer);
    /// Moves queued and filled buffers back to announced only.
    void DiscardAllBuffers();
    /// Queues every announced buffer that is not queued.
    void FlushAllToInputQueue();
    bo_uint64 GetAnnouncedCount() const;
    bo_uint64 GetQueuedCount() const;
    bo_uint64 GetAwaitDeliveryCount() const;
    bo_uint64 GetDeliveredCount() const;

private:
    friend struct bgapi2_sim::detail::World;
    bgapi2_sim::detail::StreamState* stream_ = nullptr;
};

class SystemList : public ObjectMap<System> {
public:
    /// The process-wide list. Throws NotInitializedException ("Baumer GAPI runtime not available") when no runtime
    /// is there.
    static SystemList* GetInstance();
    /// Closes every system and unloads the list.
    static void ReleaseInstance();
    /// Lists the transport-layer systems.
    void Refresh(bo_bool update);

private:
    SystemList() = default;
    friend struct bgapi2_sim::detail::World;
};

class System {
public:
    String GetID() const;
    String GetVendor() const;
    String GetDisplayName() const;
    String GetTLType() const;
    void Open();
    void Close();
    bo_bool IsOpen() const;
    InterfaceList* GetInterfaces() const;

private:
    friend struct bgapi2_sim::detail::World;
    friend struct bgapi2_sim::detail::SystemState;
    System() = default;
    bgapi2_sim::detail::SystemState* state_ = nullptr;
};

class Interface : public INode, public Events::InterfaceEventControl {
public:
    String GetID() const;
    String GetDisplayName() const;
    /// "GEV" or "U3V".
    String GetTLType() const;
    void Open();
    /// Closes the interface and every device opened on it.
    void Close();
    bo_bool IsOpen() const;
    DeviceList* GetDevices() const;
    System* GetParent() const;

private:
    friend struct bgapi2_sim::detail::World;
    friend struct bgapi2_sim::detail::InterfaceState;
    Interface() = default;
    bgapi2_sim::detail::InterfaceState* state_ = nullptr;
};

/// A camera. Its own node list holds the transport values; its remote node list the camera's features.
class Device : public INode, public Events::DeviceEventControl {
public:
    String GetID() const;
    String GetVendor() const;
    String GetModel() const;
    String GetSerialNumber() const;
    String GetDisplayName() const;
    String GetTLType() const;
    String GetAccessStatus() const;
    /// Opens for control. Throws ResourceInUseException when the camera is open already, AccessDeniedException
    /// when another host controls it, LowLevelException when it is not connected.
    void OpenExclusive();
    /// Opens for reading only (features cannot be written).
    void OpenReadOnly();
    /// Closes the camera and its data streams.
    void Close();
    /// True from a successful open until Close; losing the camera leaves it open.
    bo_bool IsOpen() const;
    Interface* GetParent() const;
    DataStreamList* GetDataStreams() const;
    /// The camera's features; needs the camera open. Throws ObjectInvalidException otherwise.
    NodeMap* GetRemoteNodeList() const;
    /// Throws NotFoundException for a feature the camera lacks.
    Node* GetRemoteNode(const String& name) const;

private:
    friend struct bgapi2_sim::detail::World;
    friend struct bgapi2_sim::detail::DeviceState;
    Device() = default;
    bgapi2_sim::detail::DeviceState* state_ = nullptr;
};

class DataStream : public INode, public Events::DataStreamEventControl {
public:
    String GetID() const;
    /// Opens the stream and starts its delivery thread.
    void Open();
    /// Stops it, waits for a running handler to return and ends the delivery thread; buffers go back to announced.
    /// Throws ErrorException when called from the stream's own handler.
    void Close();
    bo_bool IsOpen() const;
    void StartAcquisitionContinuous();
    void StopAcquisition();
    bo_bool GetIsGrabbing() const;
    BufferList* GetBufferList() const;
    Device* GetParent() const;

private:
    friend struct bgapi2_sim::detail::World;
    friend struct bgapi2_sim::detail::StreamState;
    DataStream() = default;
};

/// A receive buffer, made and deleted by the caller. Deleting a buffer still on a list takes it off first.
class Buffer : public INode {
public:
    Buffer();
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    String GetID() const;
    /// Gives the buffer back to its stream to be filled again.
    void QueueBuffer();
    void* GetMemPtr() const;
    bo_uint64 GetMemSize() const;
    /// Bytes of image data in the buffer.
    bo_uint64 GetSizeFilled() const;
    bo_uint64 GetFrameID() const;
    /// "Image" for an image.
    String GetPayloadType() const;
    String GetPixelFormat() const;
    bo_uint64 GetWidth() const;
    bo_uint64 GetHeight() const;
    /// Device clock ticks when the frame was exposed.
    bo_uint64 GetTimestamp() const;
    bo_bool GetIsIncomplete() const;
    DataStream* GetParent() const;

private:
    friend struct bgapi2_sim::detail::World;
    friend class BufferList;
    bgapi2_sim::detail::BufferState* state_;
};

/// Image conversions of the SDK; the driver only keeps one per link.
class ImageProcessor {
public:
    ImageProcessor();
    ~ImageProcessor();
    ImageProcessor(const ImageProcessor&) = delete;
    ImageProcessor& operator=(const ImageProcessor&) = delete;
};

}  // namespace BGAPI2

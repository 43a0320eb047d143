// Data streams, their buffer lists and buffers.
#include <algorithm>

#include "world.hpp"

namespace BGAPI2 {
using namespace bgapi2_sim::detail;
using where = BufferState::where;

namespace {
// Opens and closes data streams and moves buffers through a stream's queues. A buffer is announced
// by Add, then put in the input queue by QueueBuffer or FlushAllToInputQueue; the awaiting queue
// and the delivered state come after that. The field `at` in BufferState has to agree with the
// queue that holds the buffer, so both change together under the world lock. Open starts a thread
// running World::deliver for the stream, and methods that change state call notify to wake waiting
// threads. The camera must be open before its stream, and the stream before its buffer list can be
// fetched.
StreamState& checked_stream(StreamState* stream, const char* operation)
{
    World::get().check(stream->owner, operation);
    return *stream;
}

// Kept apart from checked_stream because Open must work on a closed stream, and the BufferList
// methods do not ask for an open one.
void require_open(const StreamState& stream, const char* operation)
{
    if (!stream.open) {
        throw Exceptions::ObjectInvalidException(operation, stream.owner + " is not open");
    }
}
}  // namespace

String DataStream::GetID() const
{
    return stream_->id;
}

void DataStream::Open()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "Open");
    if (s.device->open == DeviceState::opened::no) {
        throw Exceptions::ObjectInvalidException("Open", "the camera of " + s.owner + " is not open");
    }
    if (s.open) {
        throw Exceptions::ResourceInUseException("Open", s.owner + " is open already");
    }
    // The flags are set before the thread starts, so a stop request left from an earlier session
    // is not there for the new thread to find.
    s.open = true;
    s.stopping = false;
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // delivery thread must have been joined before a stream is opened again. The thread keeps the
    // address of the state, which must not move or go away while it runs.
    s.delivery = std::thread(&World::deliver, &s);
    world.notify();
}

void DataStream::Close()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "Close");
    // The held lock is passed along with the stream, so the world works on it without locking
    // again.
    world.close_stream(s, lock);
}

bo_bool DataStream::IsOpen() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Reads the flag directly, without checked_stream, so the query does not run the world's check
    // for this stream.
    return stream_->open;
}

void DataStream::StartAcquisitionContinuous()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "StartAcquisitionContinuous");
    require_open(s, "StartAcquisitionContinuous");
    // The flag changes before update_free_running is called, so that call sees the new value.
    // StopAcquisition keeps the same order. Starting twice is not an error: the flag stays true
    // and the update runs again.
    s.grabbing = true;
    world.update_free_running(*s.device, clock::now());
}

void DataStream::StopAcquisition()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "StopAcquisition");
    require_open(s, "StopAcquisition");
    s.grabbing = false;
    world.update_free_running(*s.device, clock::now());
}

bo_bool DataStream::GetIsGrabbing() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return stream_->grabbing;
}

BufferList* DataStream::GetBufferList() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "GetBufferList");
    require_open(s, "GetBufferList");
    // The lock ends with this call; the list's methods each take it again for themselves.
    return &s.buffers;
}

Device* DataStream::GetParent() const
{
    return &stream_->device->device;
}

void Events::DataStreamEventControl::RegisterNewBufferEventHandler(void* user, NewBufferEventHandler handler)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "RegisterNewBufferEventHandler");
    require_open(s, "RegisterNewBufferEventHandler");
    // The user pointer and the handler are set under one lock, so a thread holding it never sees
    // the new one paired with the old. A second registration replaces the first.
    s.user = user;
    s.handler = handler;
    world.notify();
}

void BufferList::Add(Buffer* buffer)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "Add");
    BufferState& b = *buffer->state_;
    // A non-null stream marks a buffer as taken, so it can be on one stream's list at a time.
    // RevokeBuffer clears the mark.
    if (b.stream != nullptr) {
        throw Exceptions::ResourceInUseException("Add", "the buffer is announced already");
    }
    b.stream = &s;
    // The counter goes up with each Add and is not lowered by a revoke, so a buffer added later
    // does not take the name of one still on the list. With the counter at 3 this buffer is
    // "Buffer3" and the next "Buffer4".
    b.id = "Buffer" + std::to_string(s.next_buffer_id++);
    b.at = where::announced;
    // Two bytes per pixel hold a full frame in the widest layouts encode_pixels produces. A 4 by 2
    // sensor gives 16 bytes, all set to zero, and the contents from an earlier announcement are
    // dropped.
    b.memory.assign(static_cast<std::size_t>(s.device->spec.width * s.device->spec.height * 2), 0);
    items_[b.id] = buffer;
    world.notify();
}

Buffer* BufferList::RevokeBuffer(Buffer* buffer)
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "RevokeBuffer");
    BufferState& b = *buffer->state_;
    // This also catches a buffer that was never announced, since its stream is null.
    if (b.stream != &s) {
        throw Exceptions::InvalidParameterException("RevokeBuffer", "the buffer is not on this list");
    }
    // The stream's queues hold plain pointers to the state, so a buffer in one of them must leave
    // it first, for instance through DiscardAllBuffers. A delivered buffer is in neither queue and
    // may be revoked.
    if (b.at == where::queued || b.at == where::awaiting) {
        throw Exceptions::ResourceInUseException("RevokeBuffer", b.id + " is queued");
    }
    items_.erase(b.id);
    b.stream = nullptr;
    world.notify();
    return buffer;
}

void BufferList::DiscardAllBuffers()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "DiscardAllBuffers");
    // The buffers are marked before the queues are cleared, because the queues are how they are
    // found. They stay on the list as announced, and delivered buffers are left as they are.
    for (auto* b : s.input) {
        b->at = where::announced;
    }
    for (auto* b : s.awaiting) {
        b->at = where::announced;
    }
    s.input.clear();
    s.awaiting.clear();
    world.notify();
}

void BufferList::FlushAllToInputQueue()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    StreamState& s = checked_stream(stream_, "FlushAllToInputQueue");
    for (auto& [id, face] : items_) {
        BufferState& b = *face->state_;
        // Taking announced buffers alone keeps a queued one from entering the input queue twice.
        // Delivered buffers are passed over too and come back through QueueBuffer.
        if (b.at == where::announced) {
            b.at = where::queued;
            s.input.push_back(&b);
        }
    }
    world.notify();
}

bo_uint64 BufferList::GetAnnouncedCount() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Counts the whole list whatever state its buffers are in, so the queued, awaiting and
    // delivered ones are included.
    return items_.size();
}
bo_uint64 BufferList::GetQueuedCount() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return stream_->input.size();
}
bo_uint64 BufferList::GetAwaitDeliveryCount() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return stream_->awaiting.size();
}
bo_uint64 BufferList::GetDeliveredCount() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    // Delivered buffers have no queue of their own, so they are counted by their mark; queueing
    // one again takes it out of this count.
    return static_cast<bo_uint64>(std::count_if(
        items_.begin(), items_.end(), [](const auto& entry) { return entry.second->state_->at == where::delivered; }));
}

Buffer::Buffer() : state_(new BufferState)
{
    state_->buffer = this;
    // The node map lives inside the state, so this pointer is valid until the destructor deletes
    // the state.
    nodes_ = &state_->nodes.map;
    state_->nodes.add(
        "", bgapi2_sim::feature_spec{"FrameIDMin", bgapi2_sim::feature_type::integer, "0", 0, 0, {}, false, {}});
}

Buffer::~Buffer()
{
    {
        // The inner block releases the lock before the state is deleted. Unlike RevokeBuffer, this
        // takes the buffer off even when it is queued, as a destructor cannot refuse.
        World& world = World::get();
        lock_t lock(world.mutex);
        if (StreamState* s = state_->stream) {
            // Deleted while still announced: take it off so the stream never fills freed memory.
            s->input.erase(std::remove(s->input.begin(), s->input.end(), state_), s->input.end());
            s->awaiting.erase(std::remove(s->awaiting.begin(), s->awaiting.end(), state_), s->awaiting.end());
            ListAccess::items(s->buffers).erase(state_->id);
            world.notify();
        }
    }
    delete state_;
}

String Buffer::GetID() const
{
    World& world = World::get();
    lock_t lock(world.mutex);
    return state_->id;
}

void Buffer::QueueBuffer()
{
    World& world = World::get();
    lock_t lock(world.mutex);
    BufferState& b = *state_;
    if (b.stream == nullptr) {
        throw Exceptions::ObjectInvalidException("QueueBuffer", "the buffer is not announced");
    }
    world.check(b.stream->owner, "QueueBuffer");
    // Announced and delivered buffers may be queued. Refusing the other two states keeps a buffer
    // from being in the queues twice.
    if (b.at == where::queued || b.at == where::awaiting) {
        throw Exceptions::ResourceInUseException("QueueBuffer", b.id + " is queued already");
    }
    b.at = where::queued;
    b.stream->input.push_back(&b);
    world.notify();
}

// Each getter evaluates its expression under the world lock and returns the result, so one value
// is consistent but two calls may describe different frames. GetParent gives null for a buffer
// that is not announced.
#define BGAPI2_BUFFER_GETTER(type, name, expression)                                                                   \
    type Buffer::name() const                                                                                          \
    {                                                                                                                  \
        World& world = World::get();                                                                                   \
        lock_t lock(world.mutex);                                                                                      \
        return expression;                                                                                             \
    }
// The lock covers fetching the pointer, not reading the bytes behind it. Announcing the buffer
// again reassigns the memory, so a pointer from before that must not be kept.
BGAPI2_BUFFER_GETTER(void*, GetMemPtr, state_->memory.data())
BGAPI2_BUFFER_GETTER(bo_uint64, GetMemSize, state_->memory.size())
BGAPI2_BUFFER_GETTER(bo_uint64, GetSizeFilled, state_->filled)
BGAPI2_BUFFER_GETTER(bo_uint64, GetFrameID, state_->frame_id)
BGAPI2_BUFFER_GETTER(String, GetPayloadType, state_->payload_type)
BGAPI2_BUFFER_GETTER(String, GetPixelFormat, state_->pixel_format)
BGAPI2_BUFFER_GETTER(bo_uint64, GetWidth, state_->width)
BGAPI2_BUFFER_GETTER(bo_uint64, GetHeight, state_->height)
BGAPI2_BUFFER_GETTER(bo_uint64, GetTimestamp, state_->timestamp)
BGAPI2_BUFFER_GETTER(bo_bool, GetIsIncomplete, state_->incomplete)
BGAPI2_BUFFER_GETTER(DataStream*, GetParent, state_->stream != nullptr ? &state_->stream->stream : nullptr)
#undef BGAPI2_BUFFER_GETTER

}  // namespace BGAPI2

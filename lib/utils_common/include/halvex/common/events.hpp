#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include <halvex/common/export.hpp>

// The events carried by the event queue. Told apart by dynamic casts; shared through std::shared_ptr and
// immutable after construction, so any thread may read them.
namespace halvex::common {

/// Root of all events.
class HALVEX_EXPORT event_base {
public:
    event_base() = default;
    event_base(const event_base&) = default;
    event_base& operator=(const event_base&) = default;
    virtual ~event_base();
};

/// Root of the events offered to subscribers of the C interface.
class HALVEX_EXPORT public_event : public event_base {};

/// An event that concerns one acquisition.
class HALVEX_EXPORT acquisition_event : public public_event {
public:
    /// `context` is the acquisition context concerned, not owned and never dereferenced here (the C interface
    /// maps it back to a handle); null when the raiser names none.
    explicit acquisition_event(const void* context = nullptr) : context_(context) {}
    const void* context() const noexcept { return context_; }

private:
    const void* context_;
};

/// An event of the processing side.
class HALVEX_EXPORT processing_event : public public_event {};

/// An event that concerns one camera component of an acquisition.
class HALVEX_EXPORT component_event : public acquisition_event {
public:
    explicit component_event(std::string component_name, const void* context = nullptr)
        : acquisition_event(context), component_name_(std::move(component_name))
    {
    }
    /// The device name as the driver writes it in its log messages.
    const std::string& component_name() const noexcept { return component_name_; }

private:
    std::string component_name_;
};

/// A frame the camera delivered incompletely or not at all.
class HALVEX_EXPORT dropped_frame_event : public component_event {
public:
    dropped_frame_event(std::string device_name, std::uint64_t frame_id)
        : component_event(std::move(device_name)), frame_id_(frame_id)
    {
    }
    dropped_frame_event(std::string device_name, unsigned long long frame_id)
        : dropped_frame_event(std::move(device_name), static_cast<std::uint64_t>(frame_id))
    {
    }
    /// A signed id is widened with its sign: -1 (a frame lost to an exception) becomes 2^64 - 1.
    dropped_frame_event(std::string device_name, int frame_id)
        : dropped_frame_event(std::move(device_name), static_cast<std::uint64_t>(static_cast<std::int64_t>(frame_id)))
    {
    }
    /// The number the camera gave the lost frame.
    std::uint64_t frame_id() const noexcept { return frame_id_; }

private:
    std::uint64_t frame_id_;
};

}  // namespace halvex::common

// The camera's data stream: opened with its receive buffers, handler and transport settings, closed once the frame
// path has given every buffer back.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"

namespace halvex::mods::baumer {
namespace data_stream_detail {  // other link sources of the same unity batch keep helpers of these names
namespace {

// closeStream looks at the stream's buffer counts once per poll; with 20 ms steps the 2 s patience
// allows about 100 looks.
constexpr auto buffer_poll = std::chrono::milliseconds(20);
// Upper bound on closeStream's wait for outstanding buffers. The warning logged when it runs out
// spells out "2 s", so the two have to change together.
constexpr auto buffer_patience = std::chrono::seconds(2);

// The untranslated text goes through translate first and the name is filled in afterwards, so
// callers pass the message with its {1} still in place.
void warn(const char* message, const std::string& name)
{
    log_warning(wformat(translate(message)) % to_wstr_replacing(name), "vurex_libs");
}

/// A debug line naming the device: `device "<name>"` directly followed by `text`.
void name_line(const std::string& name, const std::string& text)
{
    log_debug("device \"" + name + "\"" + text);
}

// Returns an owned copy, so comparisons with literals such as "GEV" compare characters and the
// result outlives the SDK string it came from.
std::string text(const BGAPI2::String& value)
{
    return value.get();
}

}  // namespace
}  // namespace data_stream_detail

// Works in a fixed order under the SDK lock: open the stream, register the handler, announce
// buffers, queue them, then apply transport settings. A failure up to the queueing returns false
// with the stream given up. A failure while setting the driver model also returns false but keeps
// data_stream set, so closeStream still has work to do after it.
bool Baumer2DeviceLink::openStream()
{
    std::scoped_lock lock(baumer_sdk_static_mutex);
    // The accessor lives until the function returns, because the transport settings are read from
    // it long after the buffers are queued.
    const auto settings = state->get_accessor();
    log_debug(display_name + " open stream");
    BGAPI2::Device* const camera = device;
    BGAPI2::DataStreamList* const streams = camera->GetDataStreams();
    streams->Refresh();
    // Has to come before begin() is dereferenced below, which an empty list does not allow.
    // data_stream is not touched on this path.
    if (streams->size() == 0) {
        data_stream_detail::warn(
            "Internal error in device node '{1}': memory stream could not be loaded. Try rebooting camera and host "
            "PC.",
            display_name);
        return false;
    }
    // Only the first stream of the camera is used, whatever the size of the list.
    BGAPI2::DataStream* const stream = streams->begin()->second;
    data_stream = stream;
    try {
        stream->Open();
        log_debug(display_name + " stream opened");
        stream->StopAcquisition();
        {
            std::scoped_lock jobs(jobs_mutex_);
            // Set before the handler is registered below, so no delivery of this stream can arrive
            // while the flag and the counter still hold values from an earlier run.
            accepting_buffers_ = true;
            earlier_run_deliveries_ = 0;  // a fresh stream has delivered nothing of an earlier run
        }
        stream->RegisterNewBufferEventHandler(this, &Baumer2DeviceLink::newBufferEventHandler);
        log_debug(display_name + " stream stopped (init)");
    } catch (...) {
        // With the pointer reset, a later closeStream takes its "already closed" path instead of
        // working on a stream that failed to open.
        data_stream = nullptr;
        data_stream_detail::warn(
            "Internal error in device node '{1}': could not open data stream. Try rebooting camera and host PC.",
            display_name);
        return false;
    }

    // Steps that fail close the stream again and give its buffers back to the SDK.
    const auto abandon = [&](const char* message) {
        // Revoking may fail halfway. The error is swallowed so that the close below still happens;
        // buffers not yet revoked stay in own_buffers_ for the delete that follows it.
        try {
            release_buffers(stream);
        } catch (...) {
            log_debug(display_name + " could not release the stream buffers");
        }
        try {
            stream->Close();
        } catch (...) {
            // already failing; the close is best effort
        }
        // Frees what release_buffers left behind, and only if the stream really reports closed;
        // after a complete release the list is empty and this does nothing.
        delete_buffers_of_closed_stream(stream);
        data_stream = nullptr;
        data_stream_detail::warn(message, display_name);
        // The constant false lets the callers write "return abandon(...)" and leave openStream in
        // one statement.
        return false;
    };
    log_debug(display_name + " reserve stream buffers");
    BGAPI2::BufferList* const buffers = stream->GetBufferList();
    try {
        // Read inside the try, so an exception from it also ends in abandon. A count of 0
        // announces nothing and the opening goes on.
        const unsigned count = settings->device_buffer_count.value();
        data_stream_detail::name_line(display_name, " using " + std::to_string(count) + " device buffers");
        for (unsigned i = 0; i < count; ++i) {
            // Until Add has returned, the unique_ptr owns the buffer and frees it if Add throws.
            // Afterwards own_buffers_ owns it, and it may be deleted only after being revoked or
            // once the stream is closed.
            auto buffer = std::make_unique<BGAPI2::Buffer>();
            buffers->Add(buffer.get());
            own_buffers_.push_back(buffer.release());  // announced: deleted once revoked
        }
    } catch (...) {
        return abandon("Internal error in device node '{1}': failed to allocate buffers for memory stream. Try "
                       "rebooting camera and host PC.");
    }
    log_debug(display_name + " queue stream buffers");
    try {
        // Puts every announced buffer into the input queue. closeStream waits for this same state,
        // queued count equal to announced count, before it takes the buffers away.
        for (auto& [id, buffer] : *buffers) {
            buffer->QueueBuffer();
        }
    } catch (...) {
        return abandon("Internal error in device node '{1}': failed to queue stream buffers. Try rebooting camera and "
                       "host PC.");
    }

    BGAPI2::Interface* const parent = camera->GetParent();
    if (settings->stream_driver_model) {
        try {
            log_debug(display_name + " setting custom stream driver model");
            BGAPI2::NodeMap* const stream_nodes = stream->GetNodeList();
            const bool present = stream_nodes->GetNodePresent("StreamDriverModel");
            // The setting is applied only on a GEV interface whose stream has the node. Otherwise
            // a warning is logged and the stream opens with the driver model it already has.
            if (data_stream_detail::text(parent->GetTLType()) == "GEV" && present) {
                BGAPI2::Node* const model = stream->GetNode("StreamDriverModel");
                bool matched = false;
                // The configured name is looked up among the entries the node offers, and the
                // entry's own name is written. An unknown name thus does not reach the SDK; it
                // causes the warning below and the opening continues.
                for (auto& [name, entry] : *model->GetEnumNodeList()) {
                    if (data_stream_detail::text(name) == *settings->stream_driver_model) {
                        model->SetValue(name);
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    data_stream_detail::warn(
                        "Internal error in device node '{1}': cannot use setting GevStreamDriverModel, invalid value.",
                        display_name);
                }
            } else {
                data_stream_detail::warn(
                    "Internal error in device node '{1}': cannot use setting GevStreamDriverModel, not a GEV device or "
                    "node not present.",
                    display_name);
            }
        } catch (...) {
            // The stream stays open with its buffers queued; the tear-down closes it.
            data_stream_detail::warn(
                "Internal error in device node '{1}': internal error while setting device-specific stream parameters "
                "(settings file valid?). Try reboot the camera.",
                display_name);
            return false;
        }
    }

    // Packet size, packet delay and transmission delay follow one pattern: write the value if one
    // is configured, then read the node back and log what is in effect. An SDK exception in any of
    // these steps is logged and the opening goes on, so a stream may run with other values than
    // the configured ones.
    if (data_stream_detail::text(parent->GetTLType()) == "GEV") {
        log_debug(display_name + " settings GEV-specific camera options");
        using IException = BGAPI2::Exceptions::IException;
        // The test is for presence, not for a nonzero value: a configured 0 is written too, while
        // an absent setting leaves the node as it is.
        if (const auto size = settings->forced_packet_size) {
            try {
                log_debug(display_name + " setting packet size of " + std::to_string(*size));
                camera->GetNode("DeviceStreamChannelPacketSize")->SetInt(*size);
            } catch (const IException& e) {
                data_stream_detail::warn("Failed to set packet size on device {1}.", display_name);
                log_debug(sdk::record("Failed to set PacketSize. ExceptionType:    ", e));
                data_stream_detail::name_line(display_name,
                                              " cannot force Packet Size (value: " + std::to_string(*size) + ")");
            }
        }
        // Read back even when nothing was written, so the log shows the size in use in either
        // case.
        try {
            data_stream_detail::name_line(
                display_name, " has Packet Size " + data_stream_detail::text(
                                                        camera->GetNode("DeviceStreamChannelPacketSize")->GetValue()));
        } catch (const IException& e) {
            data_stream_detail::warn("Failed to set packet size on device {1}.", display_name);
            log_debug(sdk::record("Failed to get PacketSize.  ExceptionType:    ", e));
            data_stream_detail::name_line(display_name, " cannot retrieve Packet Size");
        }

        if (const auto delay = settings->packet_delay) {
            try {
                log_debug(display_name + " setting packet delay of " + std::to_string(*delay));
                // Written to the camera's remote node, while the packet size goes through the
                // device's own node list. The value counts device ticks, so the same number means
                // a different time on cameras with different tick rates: 1000 is 1 µs at 1 ns per
                // tick and 8 µs at 8 ns per tick.
                camera->GetRemoteNode("GevSCPD")->SetInt(*delay);
            } catch (const IException& e) {
                data_stream_detail::warn("Failed to set packet delay on device {1}.", display_name);
                log_debug(sdk::record("Failed to set PacketDelay. ExceptionType:    ", e));
                data_stream_detail::name_line(display_name,
                                              " cannot set Packet Delay (value: " + std::to_string(*delay) + ")");
            }
        }
        try {
            data_stream_detail::name_line(display_name,
                                          " has Packet Delay " +
                                              data_stream_detail::text(camera->GetRemoteNode("GevSCPD")->GetValue()) +
                                              " (unit: device ticks)");
        } catch (const IException& e) {
            data_stream_detail::warn("Failed to set packet delay on device {1}.", display_name);
            log_debug(sdk::record("Failed to get PacketDelay. ExceptionType:    ", e));
            data_stream_detail::name_line(
                display_name, " cannot retrieve Packet Delay. This is unexpected. You should restart the camera "
                              "and/or the computer.");
        }

        if (const auto delay = settings->transmission_delay) {
            try {
                log_debug(display_name + " setting frame transmission delay of " + std::to_string(*delay));
                // Also in device ticks, so a value chosen for one camera model may not suit
                // another with a different tick rate.
                camera->GetRemoteNode("GevSCFTD")->SetInt(*delay);
            } catch (const IException& e) {
                data_stream_detail::warn("Failed to set frame transmission delay on device {1}.", display_name);
                log_debug(sdk::record("Failed to set FrameTransmissiondelay.  ExceptionType:    ", e));
                data_stream_detail::name_line(
                    display_name, " cannot set Frame Transmission Daly (value: " + std::to_string(*delay) + ")");
            }
        }
        try {
            data_stream_detail::name_line(display_name,
                                          " has Frame Transmission Delay " +
                                              data_stream_detail::text(camera->GetRemoteNode("GevSCFTD")->GetValue()) +
                                              " (unit: device ticks)");
        } catch (const IException& e) {
            data_stream_detail::warn("Failed to set frame transmission delay on device {1}.", display_name);
            log_debug(sdk::record("Failed to get FrameTransmissiondelay. ExceptionType:    ", e));
            data_stream_detail::name_line(display_name, " cannot retrieve Frame Transmission Delay.");
        }
    }

    try {
        // Asks the node for its own minimum instead of assuming a number. This concerns the parent
        // interface of any transport type, and a failure is only logged because the stream itself
        // is ready by now.
        BGAPI2::Node* const wait = parent->GetNode("PnPWaitTime");
        wait->SetInt(wait->GetIntMin());
    } catch (...) {
        log_debug("problems setting pnp delay time");
    }
    return true;
}

// Takes the buffers back one at a time, so own_buffers_ lists exactly those not yet revoked if a
// call throws. With four buffers and a failure on the third, two are deleted and two stay listed.
// Exceptions go to the caller; openStream and closeStream both follow up with
// delete_buffers_of_closed_stream.
void Baumer2DeviceLink::release_buffers(BGAPI2::DataStream* stream)
{
    BGAPI2::BufferList* const buffers = stream->GetBufferList();
    data_stream_detail::name_line(display_name, " discarding buffers.");
    // Empties the stream's queues before any buffer is revoked, since a buffer still sitting in a
    // queue cannot be withdrawn.
    buffers->DiscardAllBuffers();
    data_stream_detail::name_line(display_name, " deleting buffers.");
    while (!own_buffers_.empty()) {
        BGAPI2::Buffer* const buffer = own_buffers_.front();
        buffers->RevokeBuffer(buffer);
        // Removed from the list before the delete, so own_buffers_ holds no pointer to freed
        // memory.
        own_buffers_.erase(own_buffers_.begin());
        delete buffer;
    }
}

// Second chance for buffers that release_buffers could not revoke. A closed stream no longer fills
// them, so they are deleted without another SDK call. Calling it with nothing left over has no
// effect.
void Baumer2DeviceLink::delete_buffers_of_closed_stream(BGAPI2::DataStream* stream)
{
    try {
        if (own_buffers_.empty() || stream->IsOpen()) {
            return;  // a buffer of an open stream may still be filled: kept rather than freed under the SDK
        }
    } catch (...) {
        // When the stream's state cannot be read it is treated as open: the buffers stay listed
        // and are not freed.
        return;
    }
    for (BGAPI2::Buffer* buffer : own_buffers_) {
        delete buffer;
    }
    own_buffers_.clear();
}

// Shuts down in the reverse direction: stop the stream, end the frame path, wait for the buffers,
// release them, close. SDK errors in the single steps are logged and the later steps still run.
// Afterwards data_stream is null, so a second call only quiesces the frame path. Unlike
// openStream, it does not take baumer_sdk_static_mutex itself.
void Baumer2DeviceLink::closeStream()
{
    log_debug(display_name + " close stream");
    BGAPI2::DataStream* const stream = data_stream;
    if (stream == nullptr) {
        log_debug(display_name + " stream already closed");
        // Even without a stream, jobs of the frame path may be running; they have to end before
        // the caller goes on tearing down.
        quiesce_frame_path();
        return;
    }
    using IException = BGAPI2::Exceptions::IException;
    try {
        if (!stream->IsOpen()) {
            // Closed with its camera: the buffers are still ours to delete.
            quiesce_frame_path();
            delete_buffers_of_closed_stream(stream);
            data_stream = nullptr;
            return;
        }
        log_debug(display_name + " close stream -> stop Acquisition");
        // The frame path first: no buffer is taken any more, queued ones go back, running jobs end. Only then may
        // the buffers be deleted and the link go.
        try {
            stream->StopAcquisition();
        } catch (const IException& e) {
            log_debug(display_name + " could not stop the stream. " + sdk::describe(e));
        }
        quiesce_frame_path();
        try {
            data_stream_detail::name_line(display_name, " clearing buffers.");
            BGAPI2::BufferList* const buffers = stream->GetBufferList();
            // Read once as the target of the wait, since no buffers are announced during the
            // close.
            const auto announced = buffers->GetAnnouncedCount();
            // A steady clock keeps the limit at 2 s even when the host's system time is changed
            // meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + data_stream_detail::buffer_patience;
            // Both conditions are needed. With 10 buffers announced, 1 awaiting delivery and 9
            // queued keeps waiting, and so does 0 awaiting and 9 queued, because the tenth is
            // still held outside the queue. Only 0 awaiting and 10 queued ends the loop early.
            while (buffers->GetAwaitDeliveryCount() > 0 || buffers->GetQueuedCount() != announced) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    // Buffers the SDK never hands over would keep the close waiting for ever.
                    data_stream_detail::warn(
                        "Buffers of device {1} did not come back within 2 s; closing its stream anyway.", display_name);
                    break;
                }
                std::this_thread::sleep_for(data_stream_detail::buffer_poll);
            }
            // Reached after quiesce_frame_path, so no running job still reads a buffer that is
            // deleted here. It also runs after a timeout of the wait.
            release_buffers(stream);
        } catch (const IException& e) {
            log_debug(sdk::record("ExceptionType:    ", e));
            data_stream_detail::warn("Could not clear buffers on device {1}.", display_name);
        }
        log_debug(display_name + " close stream -> close");
        stream->Close();
        // Must follow Close, because it frees nothing while the stream reports open. It picks up
        // buffers left over when the block above failed.
        delete_buffers_of_closed_stream(stream);
    } catch (const IException& e) {
        log_debug(sdk::record("ExceptionType:    ", e));
        data_stream_detail::warn("Could not close data stream on device {1}.", display_name);
    } catch (...) {
        data_stream_detail::warn("Could not close data stream on device {1}.", display_name);
    }
    // Reset even after a failed close, so the next openStream starts from a fresh stream.
    data_stream = nullptr;
}

}  // namespace halvex::mods::baumer

// The stream steps of a connection in their basic form: the first data stream is opened and closed; buffers,
// handler, transport settings and the camera's acquisition set-up come with the frame path.
#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"

namespace halvex::mods::baumer {

// Needs `device` to be set. The SDK mutex is held throughout, so callers must not hold it already.
// A failure is logged and returned as false, without an exception for a failed open.
bool Baumer2DeviceLink::openStream()
{
    std::scoped_lock lock(baumer_sdk_static_mutex);
    log_debug(display_name + " open stream");
    BGAPI2::DataStreamList* streams = device.load()->GetDataStreams();
    streams->Refresh();
    if (streams->size() == 0) {
        log_warning(wformat(translate("Internal error in device node '{1}': memory stream could not be loaded. Try "
                                      "rebooting camera and host PC.")) %
                        to_wstr_replacing(display_name),
                    "vurex_libs");
        return false;
    }
    // Takes the first entry of the list; the size test above is what makes dereferencing `begin()`
    // valid.
    BGAPI2::DataStream* stream = streams->begin()->second;
    try {
        stream->Open();
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(sdk::describe(e));
        log_warning(wformat(translate("Internal error in device node '{1}': could not open data stream. Try "
                                      "rebooting camera and host PC.")) %
                        to_wstr_replacing(display_name),
                    "vurex_libs");
        return false;
    }
    // Stored only after a successful open, so after a failed first open `closeStream` finds null
    // and has nothing to do.
    data_stream = stream;
    return true;
}

// May be called repeatedly: a second call finds a null pointer and returns.
void Baumer2DeviceLink::closeStream()
{
    log_debug(display_name + " close stream");
    BGAPI2::DataStream* const stream = data_stream;
    if (stream == nullptr) {
        log_debug(display_name + " stream already closed");
        return;
    }
    try {
        if (stream->IsOpen()) {
            stream->Close();
        }
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(sdk::describe(e));
        log_warning(wformat(translate("Could not close data stream on device {1}.")) % to_wstr_replacing(display_name),
                    "vurex_libs");
    }
    // Cleared even when closing failed, so the link does not go on using a stream it has given up.
    data_stream = nullptr;
}

// Sets nothing up; it reports whether the connection may go on, which a requested stop or a lost
// camera rules out.
bool Baumer2DeviceLink::prepareAcquisition()
{
    return !stop_requested && !offline;
}

void Baumer2DeviceLink::updateParams(bool)
{
}

bool Baumer2DeviceLink::stopAcquisition()
{
    return true;
}

}  // namespace halvex::mods::baumer

// Finding the camera a device node describes, and opening it by its serial number.
#include <cstdint>
#include <optional>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/baumer/link_timing.hpp>

#include "baumer2_device_link.hpp"

namespace halvex::mods::baumer {
namespace {
using BGAPI2::Exceptions::IException;
using BGAPI2::Exceptions::ResourceInUseException;

// Makes an owned copy, which stays usable after an SDK list is refreshed or an interface closed,
// and which compares by characters.
std::string text(const BGAPI2::String& value)
{
    return value.get();
}

std::wstring wide(const std::string& value)
{
    return to_wstr_replacing(value);
}

// An exact, case-sensitive match on the vendor. discoverDevice and connectDevice both filter with
// it, so they walk the same systems; a serial number found by the first can be looked up by the
// second.
bool is_baumer(BGAPI2::System* system)
{
    return text(system->GetVendor()) == "Baumer";
}

void log_skipped(BGAPI2::System* system)
{
    const std::string id = text(system->GetID());
    log_debug("Skipping non Baumer system \"" + id + "\" (" + id + ")");
}

/// The four bytes of an IPv4 address, most significant first. Kept in a variable of the caller: a format holds its
/// arguments by reference.
struct address_bytes {
    // Shifts each byte down and masks it: 0xC0A80105 becomes 192, 168, 1, 5.
    explicit address_bytes(std::uint32_t address)
        : b{(address >> 24) & 0xFFu, (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu}
    {
    }
    // Held as unsigned rather than as byte-sized characters, so that formatting prints numbers and
    // not characters.
    unsigned b[4];
};

// Integer nodes deliver 64 bits, of which an IPv4 address uses the low 32. The mask drops the
// rest, so a sign-extended 0xFFFFFFFFC0A80105 still gives 0xC0A80105. Taking an INode lets it
// serve cameras and interfaces alike.
std::uint32_t address_node(BGAPI2::INode* owner, const char* name)
{
    return static_cast<std::uint32_t>(owner->GetNode(name)->GetInt() & 0xFFFFFFFF);
}

/// Logs the wrong-subnet error when camera and interface are in different subnets; true then.
bool wrong_subnet(BGAPI2::Device* camera, const std::string& display_name)
{
    BGAPI2::Interface* face = camera->GetParent();
    const std::uint32_t camera_net = address_node(camera, "GevDeviceIPAddress") &
                                     address_node(camera, "GevDeviceSubnetMask");
    const std::uint32_t face_net = address_node(face, "GevInterfaceSubnetIPAddress") &
                                   address_node(face, "GevInterfaceSubnetMask");
    if (camera_net == face_net) {
        return false;
    }
    // The message names the camera's subnet, because that is the one the interface ought to be in.
    const address_bytes subnet(camera_net);
    log_error(wformat(translate("Device {1}: connection to wrong interface or interface has wrong subnet. Interface "
                                "{2}'s subnet should be: {3}.{4}.{5}.{6} - Maybe you have inadvertently interchanged "
                                "the cables to the cameras?")) %
                  wide(display_name) % wide(text(face->GetDisplayName())) % subnet.b[0] % subnet.b[1] % subnet.b[2] %
                  subnet.b[3],
              "vurex_libs");
    return true;
}

/// Closes an interface that this scan opened, warning when that fails.
void close_if_opened(BGAPI2::Interface* face, bool opened_here, const std::string& id)
{
    // An interface that was open before the scan may be in use by another link, so it is left as
    // it was.
    if (!opened_here) {
        return;
    }
    try {
        if (face->IsOpen()) {
            face->Close();
        }
    } catch (...) {
        log_warning(wformat(translate("Interface '{1}' failed to close.")) % wide(id), "vurex_libs");
    }
}

/// Inside the handler of a failed interface scan: reports the failure (`other_message` for anything but an interface
/// in use) and closes the interface when the scan opened it.
void report_scan_failure(BGAPI2::Interface* face, bool opened_here, const std::string& id, const char* other_message)
{
    // Rethrows the exception the caller is handling, so its type can be sorted here once for both
    // scans. Calling this outside a catch block would end the program, as there would be nothing
    // to rethrow.
    try {
        throw;
    } catch (const ResourceInUseException& e) {
        log_debug(sdk::describe(e));
        log_warning(wformat(translate("Interface '{1}' already in use.")) % wide(id), "vurex_libs");
    } catch (...) {
        log_warning(wformat(translate(other_message)) % wide(id), "vurex_libs");
    }
    // Done after the failure is reported, so the log shows the cause before any warning about
    // closing.
    close_if_opened(face, opened_here, id);
}

/// Opens the interface unless it is open (`opened_here` tells whether this did) and lists its cameras, warning when
/// there is more than one.
BGAPI2::DeviceList* list_cameras(BGAPI2::Interface* face, bool& opened_here)
{
    if (!face->IsOpen()) {
        face->Open();
        // Set only after Open has returned. If Open throws, the flag stays false and nothing is
        // closed; if a later call throws, the caller already sees true and closes the interface. A
        // return value could not deliver this on an exception, hence the reference parameter.
        opened_here = true;
    }
    BGAPI2::DeviceList* cameras = face->GetDevices();
    cameras->Refresh(100);
    // Several cameras on one interface are only warned about; the complete list is returned and
    // searched.
    if (cameras->size() > 1) {
        log_warning(wformat(translate("Found multiple candidates on interface '{1}'. For performance reasons, it is "
                                      "recommended to use one NIC per respective Ethernet port or one USB host port "
                                      "for one USB connection (not HUB).")) %
                        wide(text(face->GetDisplayName())),
                    "vurex_libs");
    }
    return cameras;
}

/// Whether the camera's "DeviceUserID" equals `required`; the camera is opened for the check and closed again.
bool identity_matches(BGAPI2::Device* camera, bool u3v, const std::string& required, const std::string& display_name)
{
    try {
        // U3V cameras are opened exclusively for the check, others read-only.
        if (u3v) {
            camera->OpenExclusive();
        } else {
            camera->OpenReadOnly();
        }
    } catch (...) {
        // The subnet test reads GEV address nodes, so it is left out for U3V. Its result is
        // ignored here: it is called for the error it logs, which may explain why the camera could
        // not be opened.
        if (!u3v) {
            try {
                wrong_subnet(camera, display_name);
            } catch (...) {
                // The subnet test only explains the failure; without its values there is nothing to add.
            }
        }
        log_warning(wformat(translate("Could not open device for checking the S/N '{1}'.")) % wide(display_name),
                    "vurex_libs");
        return false;
    }
    bool accepted = false;
    try {
        // A camera without the node cannot prove its identity and is refused. The flow still
        // continues to the close below.
        if (!camera->GetRemoteNodeList()->GetNodePresent("DeviceUserID")) {
            log_error(wformat(translate("Error while reading from device node '{1}'. Cannot verify that this device "
                                        "matches with the installed factory file!")) %
                          wide(display_name),
                      "vurex_libs");
        } else {
            const std::string value = text(camera->GetRemoteNode("DeviceUserID")->GetValue());
            log_debug("got S/N " + value);
            // An empty id is rejected even if the required one is empty too, so a camera without
            // an entry does not count as a match. In the message, {2} is the id read from the
            // camera and {3} the required one.
            if (value.empty() || value != required) {
                log_error(wformat(translate("Rejected opening device node '{1}' because the factory calibration "
                                            "belongs to a different device. Please install factory files for Camera "
                                            "S/N '{2}' (and restart the software) or connect camera with S/N '{3}'.")) %
                              wide(display_name) % wide(value) % wide(required),
                          "vurex_libs");
            } else {
                accepted = true;
            }
        }
    } catch (const IException& e) {
        // Not verified; the camera is still closed below, or it would stay open and unusable.
        log_debug(display_name + " cannot read the user id. " + sdk::describe(e));
        accepted = false;
    }
    // Runs for accepted and rejected cameras alike. A camera that cannot be closed is refused even
    // when its id matched, because connectDevice has to open it exclusively later.
    try {
        camera->Close();
    } catch (...) {
        log_warning(wformat(translate("Could not close device {1} after checking the S/N.")) % wide(display_name),
                    "vurex_libs");
        return false;
    }
    return accepted;
}

/// One interface of a discovery pass: the serial number of the last matching camera, or "".
std::string scan_interface(const BGAPI2::String& id, BGAPI2::Interface* face, const std::string& model,
                           const std::optional<std::string>& required, const std::string& display_name)
{
    const std::string face_id = text(id);
    std::string found;
    bool opened_here = false;
    try {
        const bool u3v = text(face->GetTLType()) == "U3V";
        BGAPI2::DeviceList* cameras = list_cameras(face, opened_here);
        if (cameras->size() == 1) {
            log_debug("Found candidate on interface \"" + text(face->GetDisplayName()) + "\"");
        }
        // The loop does not stop at a match, so a later camera replaces an earlier one: with
        // serials 11 and 22 both fitting, 22 is returned.
        for (auto& [serial, camera] : *cameras) {
            if (text(camera->GetModel()) != model) {
                continue;
            }
            // Without a required id the model alone decides, and no camera is opened during
            // discovery.
            if (!required || identity_matches(camera, u3v, *required, display_name)) {
                found = text(camera->GetSerialNumber());
                log_debug("Found matching device with SN: \"" + found + "\"");
            }
        }
        // The camera is handed on as a serial number and not as a pointer, so the interface can be
        // closed even after a match. Should this close fail, the handler below reports it and the
        // serial number found is still returned.
        if (opened_here && face->IsOpen()) {
            face->Close();
        }
    } catch (...) {
        report_scan_failure(face, opened_here, face_id, "Error reading interface '{1}'.");
    }
    return found;
}

}  // namespace

// Repeats scan passes until a camera fits, a stop is requested, or the first pass shows that there
// is no Baumer system. The result is left in serial_number, which connectDevice uses to find the
// camera again. Each pass takes the SDK lock anew and the pause between passes runs without it.
bool Baumer2DeviceLink::discoverDevice()
{
    log_debug(display_name + " discoverDevice");
    std::string model;
    std::optional<std::string> required;
    {
        // Copied in a scope of its own, so the accessor is gone before a loop that may run for a
        // long time. Changes to the settings made later do not reach a discovery already running.
        const auto settings = state->get_accessor();
        model = settings->model;
        required = settings->required_sensor_id;
    }
    if (required) {
        log_debug(display_name + " discoverDevice -> searching for identifier: '" + *required + "'");
    }
    for (bool first_pass = true;; first_pass = false) {
        // Tested once at the start of each pass, so a scan under way is finished before the
        // request takes effect.
        if (stop_requested) {
            log_debug(display_name + " discoverDevice -> cancellation has been requested. Giving up.");
            return false;
        }
        // Three states: empty when the SDK failed before the list could be walked, false when the
        // walk found no Baumer system, true when it found one. Only false on the first pass ends
        // the search; an empty value leads to another try.
        std::optional<bool> baumer_system;  // known once the list was walked
        {
            std::scoped_lock lock(baumer_sdk_static_mutex);
            try {
                log_debug("Listing available systems:");
                BGAPI2::SystemList* systems = BGAPI2::SystemList::GetInstance();
                baumer_system = false;
                // The list is walked completely before any system is opened. Otherwise a failing
                // Open could be mistaken for the absence of a Baumer system.
                for (auto& [id, system] : *systems) {
                    baumer_system = *baumer_system || is_baumer(system);
                }
                // A system another live link uses stays open: closing it would cut that link's camera off.
                const bool shared = live_links() > 1;
                for (auto& [id, system] : *systems) {
                    if (!is_baumer(system)) {
                        log_skipped(system);
                        continue;
                    }
                    // When this is the only live link, a system left open is closed and opened
                    // again, so the scan begins from a fresh state. With other links present, the
                    // next test finds it open and leaves it alone.
                    if (!shared && system->IsOpen()) {
                        system->Close();
                    }
                    if (!system->IsOpen()) {
                        system->Open();
                    }
                    BGAPI2::InterfaceList* faces = system->GetInterfaces();
                    faces->Refresh(100);
                    for (auto& [face_id, face] : *faces) {
                        const std::string found = scan_interface(face_id, face, model, required, display_name);
                        // Assigned for each interface, also when nothing was found, so a serial
                        // number from an earlier discovery does not survive a pass without a
                        // match.
                        serial_number = found;
                        if (!found.empty()) {
                            log_debug(display_name + " discoverDevice -> found device " + found);
                            // The first interface with a match ends the search, whereas within one
                            // interface the last match counts.
                            return true;
                        }
                    }
                }
            } catch (const IException& e) {
                // An SDK error ends only this pass; after the pause the loop starts over with a
                // new listing.
                log_debug("Error listing devices. Details: " + sdk::describe_short(e));
            }
        }
        // Later passes do not give up here. If the first listing failed and the second shows no
        // Baumer system, the search continues until a camera appears or a stop is requested.
        if (first_pass && baumer_system && !*baumer_system) {
            log_error(wformat(translate("No Baumer camera system found for device '{1}'.")) % wide(display_name),
                      "vurex_libs");
            return false;
        }
        // Outside the SDK lock, so the other links are not held up by this one's wait.
        pause(get_link_timing().discovery_pause);
    }
}

// Needs the serial_number set by discoverDevice and walks systems and interfaces again, because
// discovery keeps no pointers. The SDK lock is held for the whole call. True means that the camera
// is open exclusively and stored in device; event registration may have failed even then, which is
// only logged.
bool Baumer2DeviceLink::connectDevice()
{
    log_debug(display_name + " connectDevice");
    std::scoped_lock lock(baumer_sdk_static_mutex);
    BGAPI2::Device* taken = nullptr;
    try {
        BGAPI2::SystemList* systems = BGAPI2::SystemList::GetInstance();
        for (auto& [id, system] : *systems) {
            if (!is_baumer(system)) {
                log_skipped(system);
                continue;
            }
            // Opened if necessary but not closed first, unlike in discoverDevice, which usually
            // leaves the system open.
            if (!system->IsOpen()) {
                system->Open();
            }
            BGAPI2::InterfaceList* faces = system->GetInterfaces();
            faces->Refresh(100);
            for (auto& [face_key, face] : *faces) {
                const std::string face_id = text(face_key);
                bool opened_here = false;
                try {
                    BGAPI2::DeviceList* cameras = list_cameras(face, opened_here);
                    for (auto& [serial, camera] : *cameras) {
                        // The first camera with the serial number ends the search on this
                        // interface, accepted or not. After a rejection the next interface is
                        // still tried, so a camera seen through two interfaces can fail the subnet
                        // test on one and be taken on the other.
                        if (camera->GetSerialNumber() != serial_number) {
                            continue;
                        }
                        // Transports other than GEV have no IP addresses to check, so their camera
                        // is taken at once. frame_id_correction follows the transport alone and is
                        // set before the address tests, hence it changes even when the camera is
                        // then rejected.
                        if (text(camera->GetParent()->GetTLType()) != "GEV") {
                            frame_id_correction = 1;
                            taken = camera;
                        } else {
                            frame_id_correction = 0;
                            const std::uint32_t camera_ip = address_node(camera, "GevDeviceIPAddress");
                            const std::uint32_t face_ip = address_node(face, "GevInterfaceSubnetIPAddress");
                            // The subnet is tested first, so equal addresses are looked at only
                            // when both sides share a subnet.
                            if (wrong_subnet(camera, display_name)) {
                                // rejected; the error is logged
                            } else if (face_ip == camera_ip) {
                                const address_bytes recommended(face_ip + 1);
                                log_error(wformat(translate("Device {1} has the same IP as the computes's interface "
                                                            "'{2}' You must change the interface's IP. Recommended "
                                                            "IP: {3}.{4}.{5}.{6}")) %
                                              wide(display_name) % wide(text(face->GetDisplayName())) %
                                              recommended.b[0] % recommended.b[1] % recommended.b[2] % recommended.b[3],
                                          "vurex_libs");
                            } else {
                                taken = camera;
                            }
                        }
                        break;
                    }
                    // An interface whose camera was taken must stay open, because the camera is
                    // used through it from now on. Others opened by this scan are closed again.
                    if (taken == nullptr && opened_here && face->IsOpen()) {
                        face->Close();
                    }
                } catch (...) {
                    report_scan_failure(face, opened_here, face_id, "Interface '{1}' unkown error.");
                }
                // This break and the one after the interface loop leave both levels, so no further
                // interface or system is opened once the camera is chosen.
                if (taken != nullptr) {
                    break;
                }
            }
            if (taken != nullptr) {
                break;
            }
        }
    } catch (const IException& e) {
        log_debug("Error listing Baumer devices. Details: " + sdk::describe_short(e));
        // A failed listing leaves no camera chosen, and the check below turns that into a false
        // return.
        log_warning(translate("Could not list devices."), "vurex_libs");
    }
    if (taken == nullptr) {
        return false;
    }

    log_debug(display_name + " found device");
    // Stored before the camera is opened and reset to null if the opening fails. offline is
    // cleared as soon as the camera is found and stays false even after a failed open.
    device = taken;
    offline = false;
    BGAPI2::Interface* const parent = taken->GetParent();
    log_debug(display_name + " open device.");
    // Tells a failed OpenExclusive from a failure after it: only in the second case is there an
    // open camera to close.
    bool opened = false;
    try {
        taken->OpenExclusive();
        opened = true;
        // A camera may still be acquiring from an earlier session, so it is stopped before events
        // and stream are set up. If the command fails, the whole connection attempt fails.
        taken->GetRemoteNode("AcquisitionStop")->Execute();
        log_debug(display_name + " access status after opening: " + text(taken->GetAccessStatus()));
    } catch (const IException& e) {
        log_debug("Failed to open device. Details: " + sdk::describe_short(e));
        if (opened) {
            // Left open, the camera could never be opened again by the next attempt.
            try {
                taken->Close();
            } catch (...) {
                log_debug(display_name + " problems closing device after a failed open");
            }
        }
        device = nullptr;
        return false;
    }

    // Shared by both registrations below. Neither failure ends the connection; the camera stays
    // usable, but a lost link may go unnoticed.
    const auto warn_undetected_loss = [&] {
        log_warning(wformat(translate("Due to initialization problems, the component '{1}' will probably not detect "
                                      "if the connection was lost.")) %
                        wide(display_name),
                    "vurex_libs");
    };
    log_debug(display_name + " registering interface's PNP event.");
    try {
        // In polling mode the SDK queues the events and they have to be fetched; no callback is
        // invoked for them.
        parent->RegisterPnPEvent(BGAPI2::Events::EVENTMODE_POLLING);
    } catch (const IException& e) {
        log_debug("Failed to register pnp event on interface. Details: " + sdk::describe_short(e));
        warn_undetected_loss();
    }
    log_debug(display_name + " registering device event.");
    try {
        BGAPI2::Node* selector = taken->GetRemoteNode("EventSelector");
        // The selector decides which event the notification node refers to, so it is set first.
        // Cameras that do not offer the event skip the block and still register for device events.
        if (selector->GetEnumNodeList()->GetNodePresent("TriggerSkipped")) {
            selector->SetString("TriggerSkipped");
            BGAPI2::Node* notification = taken->GetRemoteNode("EventNotification");
            // Cameras differ in the value that switches notification on: "On" is used where
            // offered, "GigEVisionEvent" otherwise.
            if (notification->GetEnumNodeList()->GetNodePresent("On")) {
                notification->SetString("On");
                log_debug("activated event notification 'TriggerSkipped' (variant A)");
            } else {
                notification->SetString("GigEVisionEvent");
                log_debug("activated event notification 'TriggerSkipped' (variant B)");
            }
        }
        // In the same try as the selection above, so an SDK error while choosing the event also
        // skips this registration and leads to the warning.
        taken->RegisterDeviceEvent(BGAPI2::Events::EVENTMODE_POLLING);
    } catch (const IException& e) {
        log_debug("Failed to register events on device. Details: " + sdk::describe_short(e));
        warn_undetected_loss();
    }
    if (text(taken->GetTLType()) == "GEV") {
        // Both branches ask for the same 10 s in different units: 10000000.0 in microseconds for
        // the newer node, 10000 in milliseconds for the older one. Changing one value means
        // changing the other by the factor 1000.
        if (taken->GetRemoteNodeList()->GetNodePresent("DeviceLinkHeartbeatTimeout")) {
            taken->GetRemoteNode("DeviceLinkHeartbeatTimeout")->SetDouble(10000000.0);
        } else {
            taken->GetRemoteNode("GevHeartbeatTimeout")->SetInt(10000);
        }
    }
    log_debug(display_name + " connectDevice complete ");
    return true;
}

}  // namespace halvex::mods::baumer

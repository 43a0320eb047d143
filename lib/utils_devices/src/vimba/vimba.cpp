/*
 * Presents the camera to the rest of the program, while a link does the talking to the hardware.
 * Setters leave requests in a shared, locked state that the link later applies, and getters read
 * that state without asking the camera. Frames travel the other way: the link calls
 * dataCallback_fromLink(), which files them in a buffer and announces them, and getData() collects
 * them by id. An id is the frame offset plus the camera's own count, so trigger() can predict the
 * next one.
 */
#include <halvex/mods/vimba/vimba.hpp>

#include <chrono>
#include <limits>
#include <map>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::mods::vimba {
namespace vimba_detail {  // the link sources of the same unity batch keep helpers of these names
namespace {

/// The frame id by which the link orders the frame buffer emptied.
constexpr unsigned flush_order = std::numeric_limits<std::uint32_t>::max();

// The names a caller may give and the format the camera is set to.
const std::map<std::string, std::string>& pixel_format_names()
{
    // Several spellings lead to one format: MULTI12P, Mono12p and Mono12Packed all select Mono12p.
    // Lookup is exact and case-sensitive. The right-hand names are written to the camera, and
    // convert_frame() needs a table row for each. Bayer and RGB formats are not listed, so
    // set_pixelFormat() refuses them.
    static const std::map<std::string, std::string> names{
        {"MULTI8", "Mono8"},         {"Mono8", "Mono8"},      {"MULTI10", "Mono10"},   {"Mono10", "Mono10"},
        {"MULTI12", "Mono12"},       {"Mono12", "Mono12"},    {"MULTI14", "Mono14"},   {"Mono14", "Mono14"},
        {"MULTI16", "Mono16"},       {"Mono16", "Mono16"},    {"MULTI10P", "Mono10p"}, {"Mono10p", "Mono10p"},
        {"Mono10Packed", "Mono10p"}, {"MULTI12P", "Mono12p"}, {"Mono12p", "Mono12p"},  {"Mono12Packed", "Mono12p"},
    };
    return names;
}

/// A frame rate with the widest limits.
common::clampy<double> widest(double fps)
{
    common::clampy<double> rate;
    rate = fps;
    return rate;
}

}  // namespace
}  // namespace vimba_detail

std::shared_ptr<IDevice> Vimba::generate(const pugi::xml_node& node)
{
    return created([&] { return new Vimba(node); });
}

Vimba::Vimba(const pugi::xml_node& node) : LinkBackedCam(node)
{
    start_first_link();
}

Vimba::~Vimba()
{
    // The link is stopped while the Vimba part still exists, because its frames enter through
    // dataCallback_fromLink(). The base destructor runs only after that part is gone.
    stop_link();
}

void Vimba::dataCallback_fromLink(frame_data_map data, unsigned frame_id, double time)
{
    // The highest 32-bit id is reserved for this order and is never filed as a frame.
    if (frame_id == vimba_detail::flush_order) {
        flush();
        return;
    }
    const std::string name = state().get_accessor()->display_name;
    log_debug(name + " called with ID " + std::to_string(frame_id));
    // An empty frame is accepted only with id 0. Id 7 without data is not filed and is announced
    // as (0, -1.0).
    const bool accepted = !data.empty() || frame_id == 0;
    if (accepted) {
        // Filed before it is announced, so whoever reacts to the announcement can already find it.
        file_frame(frame_id, std::move(data));
    }
    log_debug("done");
    if (accepted) {
        announce(frame_id, time);
    } else {
        announce(0, -1.0);
    }
}

std::uint64_t Vimba::trigger()
{
    // One accessor covers both the request and the id. With offset 125 and last id 4 the result is
    // 130; a second call before another frame is counted returns 130 again.
    auto settings = state().get_mutable_accessor();
    // The link fires the camera's trigger when it sees the request pending.
    settings->software_trigger_request = settings->software_trigger_request.value();
    return settings->frame_id_offset + settings->last_frame_id + 1;
}

std::uint64_t Vimba::get_NextTriggerID() const
{
    // Both parts are read under one lock, because updateParams() moves the last id into the offset
    // and a read in between would give a wrong sum.
    const auto settings = state().get_accessor();
    const std::uint64_t id = settings->frame_id_offset + settings->last_frame_id + 1;
    log_debug(settings->display_name + " next ID " + std::to_string(id) + " blockID=" +
              std::to_string(settings->last_frame_id) + " blockOffsets=" + std::to_string(settings->frame_id_offset));
    return id;
}

void Vimba::setNode(int, bool)
{
    log_debug("Vimba::setNode() not implemented");
}

frame_data_map Vimba::getData(std::uint64_t trigger_id, int timeout_ms)
{
    log_debug(get_DisplayName() + " Obtaining image nr " + std::to_string(trigger_id) + " from cache");
    // The polling interval of the interface.
    return poll_frame(trigger_id, timeout_ms, std::chrono::milliseconds(10), final_look::none);
}

void Vimba::flush()
{
    frame_buffer().get_mutable_accessor()->clear();
}

std::string Vimba::get_Plugin() const
{
    return "VIMBA";
}

bool Vimba::get_IsBusy() const
{
    log_debug("Vimba::get_IsBusy() not implemented");
    return false;
}

std::vector<data::TriggerMode::TriggerMode> Vimba::get_SupportedTriggerModes() const
{
    // These are the modes updateParams() can set up; others are answered there with an invalid
    // value failure.
    static const std::vector<data::TriggerMode::TriggerMode> modes{
        data::TriggerMode::InternalClock, data::TriggerMode::Software, data::TriggerMode::External};
    return modes;
}

data::TriggerMode::TriggerMode Vimba::get_TriggerMode() const
{
    return state().get_accessor()->trigger_mode.value();
}

setter_result Vimba::set_TriggerMode(data::TriggerMode::TriggerMode mode)
{
    return state().get_mutable_accessor()->trigger_mode.set(mode);
}

setter_result Vimba::set_Run(bool run)
{
    // The accessor is a temporary that ends with this statement, so the state is no longer locked
    // when flush() locks the frame buffer.
    setter_result result = state().get_mutable_accessor()->running.set(run);
    flush();  // every start or stop begins with an empty frame buffer
    return result;
}

setter_result Vimba::set_FPS(double fps)
{
    return state().get_mutable_accessor()->fps.set(vimba_detail::widest(fps));
}

setter_result Vimba::set_pixelFormat(const std::string& format)
{
    const auto& names = vimba_detail::pixel_format_names();
    const auto found = names.find(format);
    // The name is copied out and the block closed so that the state is unlocked before logging and
    // throwing.
    std::string name;
    {
        auto settings = state().get_mutable_accessor();
        if (found != names.end()) {
            return settings->pixel_format.set(found->second);
        }
        name = settings->display_name;
    }
    log_error(wformat(translate("Unknown or unsupported pixel format '{1}' on device {2}")) %
                  to_wstr_replacing(format) % to_wstr_replacing(name),
              "vurex_libs");
    throw common::exception_invalid_value(translate("invalid value exception"), 1);
}

std::string Vimba::get_pixelFormat() const
{
    return state().get_accessor()->pixel_format.value();
}

std::vector<std::string> Vimba::get_availablePixelFormats() const
{
    return state().get_accessor()->available_pixel_formats;
}

setter_result Vimba::set_binning(bool)
{
    // The value is ignored and the state stays as it is, which fits get_binning() answering false.
    return common::relayed_types::noop_promise();
}

std::pair<std::uint64_t, std::int64_t> Vimba::findClosestTriggerToTimestamp(time_point target,
                                                                            time_point deadline) const
{
    // One frame period, truncated: 0 above 1000 fps, where no frame can match.
    const auto tolerance = data::tools::frame_period_ms(get_FPS());
    // The buffer is locked only while the search is set up, not during get() below, so new frames
    // can be filed while the search waits.
    auto search = frame_buffer().get_accessor()->find(target, deadline, tolerance);
    const auto [frame_id, difference] = search.get();
    // A negative id means no frame matched; the caller then gets the id of the next expected frame
    // with a difference of 0.
    if (frame_id < 0) {
        return {get_NextTriggerID(), 0};
    }
    // Keeps the low 32 bits, the width of the ids the link delivers: 0x100000005 becomes 5.
    return {static_cast<std::uint64_t>(frame_id) & 0xFFFFFFFFu, difference};
}

bool Vimba::get_binning() const
{
    return false;
}

}  // namespace halvex::mods::vimba

/*
 * Records measurements into a session file, or opens one and gives them back by number. Opening
 * for reading walks the container's chunks once and notes where each lies; payloads of frames,
 * references and calibration are then read on demand. When creating, frames go through a queue to
 * writer threads, while header, calibration and references are written by the calling thread,
 * which must take its turn among the writers. The lists, the cached calibration and the container
 * share one mutex, and chunks are remembered by their position in the container's entry list.
 */
#include <halvex/data/session_file.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/session_ref_data.hpp>

#include "session_file_impl.hpp"

namespace halvex::data {

// Both extensions are kept without the leading dot, so code comparing them with `path.extension()`
// has to add it.
const std::string SessionFile::extension_recording = "qv3s";
const std::string SessionFile::extension_calibration = "qv3c";

namespace session_file_detail {
namespace {

const std::string logger_name = "vurex_libs";

// Gives the name under which `decode_frame` attaches the references of one type to a frame. A type
// without a case of its own gets the distance name, so a new type needs a case here.
const std::string& ref_item_name(SessionFile::RefType type)
{
    switch (type) {
    case SessionFile::RefType::dark: return literals::dark_ref_name;
    case SessionFile::RefType::white: return literals::white_ref_name;
    case SessionFile::RefType::white_dark: return literals::white_dark_ref_name;
    case SessionFile::RefType::spectral_radiance: return literals::spectralradiance_calib_ref_name;
    default: return literals::distance_calib_reference_name;
    }
}

// Decides by the last extension alone, in either letter case: `run.QV3C` becomes `.qv3c` and
// matches, `run.qv3c.tmp` does not. The lambda takes `unsigned char` because `std::tolower` is
// undefined for negative values, which a plain `char` of a non-ASCII name can have.
bool is_calibration_container(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "." + SessionFile::extension_calibration;
}

// The writer threads run in the role of the exporter that owns session files.
common::thread_role exporter_role()
{
    namespace keys = common::literals_settings_file;
    return common::read_thread_role(
        {keys::export_thread_core_affinity, keys::export_thread_sched, keys::export_thread_prio});
}

}  // namespace
}  // namespace session_file_detail

// Takes a chunk read from the file into the lists; a damaged chunk costs that chunk only: it is left out with a
// warning naming it, and what it would have set keeps its default. Runs under `mutex`.
void SessionFile::Impl::catalogue(std::size_t i)
{
    // Only damage is absorbed here. Other exceptions, such as a failed read from the disk, leave
    // the constructor, so the file does not open with silently missing parts.
    try {
        catalogue_chunk(i);
    } catch (const common::exception_corrupted_data&) {
        const detail::IndexEntry& e = container.entries()[i];
        log_warning(wformat(translate("Session file '{1}': its {2} element at offset {3} is damaged; it is "
                                      "skipped.")) %
                        to_wstr_replacing(path.string()) %
                        to_wstr_replacing(std::string(detail::chunk_kind_name(e.kind))) % e.offset,
                    session_file_detail::logger_name);
    }
}

// Notes what chunk `i` holds while reading as little of it as possible. Meta and dropped chunks
// are small and of fixed size, so their length is tested first and they are read whole, with their
// checksum. Frames and references give only their first bytes, unchecked; the checksum of the
// whole payload is tested when one is decoded. Where a kind may occur once, a later chunk replaces
// what an earlier one set.
void SessionFile::Impl::catalogue_chunk(std::size_t i)
{
    const detail::IndexEntry& e = container.entries()[i];
    switch (e.kind) {
    case detail::ChunkKind::meta:
        if (e.length != detail::meta_payload_size) {
            detail::throw_integrity();
        }
        header = detail::decode_meta(container.read_payload(e));
        break;
    case detail::ChunkKind::frame: {
        const auto fixed = container.read_prefix(e, 8);
        // `read_prefix` returns fewer bytes when the payload is shorter: a frame of 5 bytes gives
        // 5, too few for the 64-bit number read from them below.
        if (fixed.size() != 8) {
            detail::throw_integrity();
        }
        slots.add_frame(detail::PayloadReader(fixed).u64(), i);
        break;
    }
    case detail::ChunkKind::dropped:
        if (e.length != detail::dropped_payload_size) {
            detail::throw_integrity();
        }
        slots.add_dropped(detail::decode_dropped(container.read_payload(e)));
        break;
    case detail::ChunkKind::reference: {
        // Only the type, time and name: the measurement itself is read, and its checksum checked, when asked for.
        const auto fixed = container.read_prefix(e, detail::reference_fixed_size);
        const std::uint64_t prefix_size = detail::reference_prefix_size(fixed);
        // The prefix size comes from bytes not yet checked, so it is held against the chunk's
        // length. Without this, `read_prefix` would quietly cut the prefix at the end of the
        // payload and the decoder would get less than it was promised.
        if (prefix_size > e.length) {
            detail::throw_integrity();
        }
        references.push_back(Reference{detail::decode_reference_info(container.read_prefix(e, prefix_size)), i});
        break;
    }
    case detail::ChunkKind::identifier: identifier_entry = i; break;
    case detail::ChunkKind::thumbnail: thumbnail_entry = i; break;
    case detail::ChunkKind::calibration:
        calibration_entry = i;  // the last one counts
        // Drops what was cached from an earlier calibration chunk, a kept failure included, so
        // that `load_calibration` reads the chunk now noted.
        calibration.reset();
        calibration_failure = nullptr;
        break;
    case detail::ChunkKind::dictionary:
    case detail::ChunkKind::index: break;
    }
}

// Runs under `mutex`. A frame reads without the calibration when the calibration chunk is damaged.
std::shared_ptr<Measurement> SessionFile::Impl::decode_frame(std::size_t entry_no) const
{
    const detail::IndexEntry& e = container.entries()[entry_no];
    if (e.kind != detail::ChunkKind::frame) {
        throw common::exception_invalid_value(translate("Unkown data type."), 1);
    }
    const auto payload = container.read_payload(e);
    const detail::FramePrefix prefix = detail::decode_frame_prefix(payload);
    // A view into `payload`, not a copy: `payload` has to stay alive until the measurement is
    // built.
    const auto bytes = std::span(payload).subspan(prefix.measurement_offset);
    auto m = std::make_shared<Measurement>(bytes.data(), bytes.size(), path.string(), prefix.name, true);
    if (calibration_entry) {
        try {
            if (auto calib = load_calibration()) {
                m->setCalibFile(std::move(calib));
            }
        } catch (const common::exception_base& err) {
            log_warning(translate_replacing("Session file '" + path.string() +
                                            "': frame read without its calibration: " + err.pretty()),
                        session_file_detail::logger_name);
        }
    }
    // Groups the references by type, as each type becomes one data element. The `r` handed on is
    // the position among all references, as `save_ref` returns it and `read_ref` takes it with
    // `RefType::any`. With dark, white, dark stored, the dark list carries 0 and 2, not 0 and 1.
    std::map<RefType, std::vector<std::shared_ptr<const IData>>> items;
    for (std::size_t r = 0; r < references.size(); ++r) {
        const Reference& ref = references[r];
        items[ref.info.type].push_back(
            std::make_shared<SessionRefData>(ref.info.name, path.string(), ref.info.time_ns, r));
    }
    for (auto& [type, list] : items) {
        m->addDataElement(session_file_detail::ref_item_name(type), std::move(list));
    }
    return m;
}

std::shared_ptr<Measurement> SessionFile::Impl::decode_reference(const Reference& ref) const
{
    const auto payload = container.read_payload(container.entries()[ref.entry]);
    std::size_t offset = 0;
    const detail::ReferenceInfo info = detail::decode_reference_info(payload, &offset);
    const auto bytes = std::span(payload).subspan(offset);
    return std::make_shared<Measurement>(bytes.data(), bytes.size(), path.string(), info.name, true);
}

// Runs under `mutex`. Null when the file holds none. A damaged calibration is read once: its failure is kept
// and given again, so frames do not each read (and allocate) a large damaged chunk anew.
std::shared_ptr<const calibfile::CalibFile> SessionFile::Impl::load_calibration() const
{
    // This const method fills the cache, which is why even readers need the mutex. Only damage is
    // remembered: after a failed disk read nothing is cached, and the next call tries again.
    if (calibration_failure) {
        std::rethrow_exception(calibration_failure);
    }
    if (!calibration && calibration_entry) {
        try {
            calibration = detail::decode_calibration(container.read_payload(container.entries()[*calibration_entry]));
        } catch (const common::exception_corrupted_data&) {
            calibration_failure = std::current_exception();
            throw;
        }
    }
    return calibration;
}

SessionFile::SessionFile(const std::filesystem::path& path, IOmode mode, session_file_settings_t settings)
{
    // Worked out, like the mode test below, before `create` truncates the file, so an exception
    // from either leaves an existing file as it was. When reading, the limits are not used.
    const detail::WriteLimits limits = detail::write_limits(settings.block_when_full, settings.soft_limit,
                                                            settings.hard_limit, settings.max_wait);
    if (mode == IOmode::read) {
        impl_ = std::make_unique<Impl>(path, mode, detail::SessionContainer::open(path));
        // No other thread can know this object yet; the lock is taken because `catalogue` is
        // written to run under it.
        std::scoped_lock lock(impl_->mutex);
        for (std::size_t i = 0; i < impl_->container.entries().size(); ++i) {
            impl_->catalogue(i);
        }
        return;
    }
    if (mode != IOmode::create) {
        throw common::exception_invalid_argument(translate("Unkown IO mode"), 1);
    }
    const std::uint16_t flags = session_file_detail::is_calibration_container(path) ? detail::container_flag_calibration
                                                                                    : 0;
    impl_ = std::make_unique<Impl>(path, mode, detail::SessionContainer::create(path, flags));
    impl_->start_writing(limits, session_file_detail::exporter_role());
}

SessionFile::SessionFile(const std::filesystem::path& path, IOmode mode)
    : SessionFile(path, mode, session_file_settings_t{})
{
}

SessionFile::~SessionFile()
{
    // A file opened for reading has no queue to empty and nothing to store.
    if (impl_->mode != IOmode::create) {
        return;
    }
    impl_->pipeline->close();  // stores everything queued
    impl_->close_file();
}

// The count is the upper bound for the index that `read` takes with the same type. Dropped frames
// keep their slot in `all_frames`: with the second of three frames dropped it gives 3 and
// `stored_frames` gives 2.
std::uint64_t SessionFile::frames(ReadType type) const
{
    std::scoped_lock lock(impl_->mutex);
    switch (type) {
    case ReadType::all_frames: return impl_->slots.size();
    case ReadType::stored_frames: return impl_->slots.stored();
    case ReadType::references: return impl_->references.size();
    }
    throw common::exception_invalid_argument(translate("Unkown read type"), 1);
}

std::shared_ptr<Measurement> SessionFile::read(std::uint64_t index, ReadType type, RefType ref_type) const
{
    // Passed on before the mutex is locked, since `read_ref` locks it itself.
    if (type == ReadType::references) {
        return read_ref(index, ref_type).first;
    }
    if (type != ReadType::all_frames && type != ReadType::stored_frames) {
        throw common::exception_invalid_argument(translate("Unkown read type"), 1);
    }
    std::scoped_lock lock(impl_->mutex);
    const std::uint64_t count = type == ReadType::all_frames ? impl_->slots.size() : impl_->slots.stored();
    // Both an index past the end and a dropped frame give null rather than an exception, so
    // callers have to test the result. A damaged frame does throw, from `decode_frame`.
    if (index >= count) {
        log_warning(translate("Index exceeds number of frames."), session_file_detail::logger_name);
        return nullptr;
    }
    if (type == ReadType::stored_frames) {
        return impl_->decode_frame(impl_->slots.stored_entry(static_cast<std::size_t>(index)));
    }
    const std::optional<std::size_t> entry = impl_->slots.slot(index);
    if (!entry) {
        log_debug("requested frame is dropped");
        return nullptr;
    }
    return impl_->decode_frame(*entry);
}

std::pair<std::shared_ptr<Measurement>, SessionFile::RefType> SessionFile::read_ref(std::uint64_t index,
                                                                                    RefType ref_type) const
{
    if (ref_type != RefType::any && !detail::valid_ref_type(static_cast<std::uint8_t>(ref_type))) {
        throw common::exception_invalid_argument(translate("Unkown reference type"), 1);
    }
    std::scoped_lock lock(impl_->mutex);
    const auto& refs = impl_->references;
    // Tests against all references, whatever their type. An index too high for one type alone can
    // pass here and ends at the null result below, without a warning.
    if (index >= refs.size()) {
        log_warning(translate("Index exceeds number of references."), session_file_detail::logger_name);
        return {nullptr, ref_type};
    }
    if (ref_type == RefType::any) {
        return {impl_->decode_reference(refs[index]), refs[index].info.type};
    }
    std::uint64_t seen = 0;
    for (const Impl::Reference& ref : refs) {
        // For a given type the index counts only references of that type, as `seen` grows only on
        // a match. With dark, white, dark stored, dark 1 skips the white one and finds the third.
        if (ref.info.type == ref_type && seen++ == index) {
            return {impl_->decode_reference(ref), ref.info.type};
        }
    }
    return {nullptr, ref_type};
}

std::shared_ptr<const calibfile::CalibFile> SessionFile::read_calib_file() const
{
    std::scoped_lock lock(impl_->mutex);
    auto calib = impl_->load_calibration();
    if (!calib || calib->stored_calibration.empty()) {
        throw common::exception_invalid_argument(translate("Haven't saved calibration file."), 1);
    }
    return calib;
}

bool SessionFile::has_calib_saved() const
{
    std::scoped_lock lock(impl_->mutex);
    // Tells only that a calibration chunk is listed, without reading it. `read_calib_file` can
    // still throw if that chunk is damaged or its stored calibration is empty.
    return impl_->calibration_entry.has_value();
}

std::string SessionFile::get_hash() const
{
    std::scoped_lock lock(impl_->mutex);
    if (!impl_->identifier_entry) {
        log_error(translate("Session file has no identifier."), session_file_detail::logger_name);
        return {};
    }
    try {
        const auto payload = impl_->container.read_payload(impl_->container.entries()[*impl_->identifier_entry]);
        return std::string(payload.begin(), payload.end());
    } catch (const common::exception_base& e) {
        log_error(translate_replacing("Session file identifier is unreadable: " + e.pretty()),
                  session_file_detail::logger_name);
        return {};
    }
}

const SessionFileHeader& SessionFile::get_header() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->header;
}

cv::Mat SessionFile::get_thumbnail() const
{
    std::scoped_lock lock(impl_->mutex);
    if (!impl_->thumbnail_entry) {
        log_error(translate("Thumbnail not avaialbe"), session_file_detail::logger_name);
        return {};
    }
    const detail::IndexEntry& e = impl_->container.entries()[*impl_->thumbnail_entry];
    if (e.length != detail::thumbnail_payload_size) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    detail::decode_thumbnail(impl_->container.read_payload(e), impl_->thumbnail_buffer);
    // The `Mat` uses the bytes of `thumbnail_buffer` without owning them, and the next call
    // decodes into the same buffer. A caller who keeps the picture needs a `clone()`.
    return cv::Mat(detail::thumbnail_side, detail::thumbnail_side, CV_8UC3, impl_->thumbnail_buffer.data());
}

void SessionFile::set_thumbnail(const cv::Mat& image)
{
    // Encoded before locking, so readers do not wait for it. The result is only held in memory
    // here, and a further call replaces a thumbnail still pending.
    auto payload = detail::encode_thumbnail(image);
    std::scoped_lock lock(impl_->mutex);
    impl_->pending_thumbnail = std::move(payload);
}

void SessionFile::write(const SessionFileHeader& header)
{
    if (impl_->mode != IOmode::create) {
        throw common::exception_invalid_state(translate("Session file is opened for reading."), 1);
    }
    const auto payload = detail::encode_meta(header);
    std::unique_lock lock(impl_->mutex);
    // The turn covers the whole chunk write, since the container allows no other append between
    // reserving a place and filling it.
    const Impl::Turn turn(*impl_, lock);
    impl_->write_chunk(lock, detail::ChunkKind::meta, {payload});
    // Set only after the write succeeded: if `write_chunk` throws, `get_header` keeps giving the
    // previous header.
    impl_->header = header;
}

bool SessionFile::write(std::shared_ptr<const Measurement> measurement)
{
    if (!measurement || impl_->mode != IOmode::create) {
        log_error(translate("SessionFile could not write frame."), session_file_detail::logger_name);
        return false;
    }
    if (impl_->pipeline->failed()) {
        log_error(translate("SessionFile could not write frame."), session_file_detail::logger_name);
        return false;
    }
    // Taken now because `measurement` is moved into the queue below, while the warning after that
    // still needs the number.
    const std::uint64_t sequence_no = measurement->get_sequenceNo();
    {
        std::unique_lock lock(impl_->mutex);
        const auto calib = measurement->getCalibFile();
        if (!impl_->calibration_entry && calib && !calib->stored_calibration.empty()) {
            // Once per file: this waits for the chunk being written, if any.
            const Impl::Turn turn(*impl_, lock);
            // Tested again because another thread may have stored a calibration while this one
            // waited for its turn. The first non-empty calibration is the one kept, and
            // `decode_frame` attaches it to every frame read from the file.
            if (!impl_->calibration_entry) {
                impl_->calibration_entry = impl_->write_chunk(lock, detail::ChunkKind::calibration,
                                                              {detail::encode_calibration(*calib)});
                impl_->calibration.reset();  // read from the file when asked for, as a reader sees it
            }
        }
        // Refused numbers count too: they become dropped slots.
        auto& numbers = impl_->numbers;
        // Keeps the lowest and highest number seen, as frames may arrive out of order: 7, 5, 9
        // gives (7,7), (5,7), (5,9).
        numbers = numbers ? std::pair(std::min(numbers->first, sequence_no), std::max(numbers->second, sequence_no))
                          : std::pair(sequence_no, sequence_no);
    }
    // Called after the mutex is released: `push` may wait for room in the queue, and readers would
    // otherwise be held up with it.
    if (!impl_->pipeline->push(std::move(measurement))) {
        log_warning(wformat(translate("Session file write queue is full; frame {1} is dropped.")) % sequence_no,
                    session_file_detail::logger_name);
        return false;
    }
    return true;
}

std::uint64_t SessionFile::save_ref(std::shared_ptr<const Measurement> reference, RefType type)
{
    if (impl_->mode != IOmode::create) {
        throw common::exception_invalid_state(translate("Session file is opened for reading."), 1);
    }
    if (!reference || !detail::valid_ref_type(static_cast<std::uint8_t>(type))) {
        throw common::exception_invalid_argument(translate("Reference to store is empty or of unknown type."), 1);
    }
    // The object's address identifies it only while it lives: an expired entry is a different reference.
    const auto known = [&]() -> std::optional<std::uint64_t> {
        const auto it = impl_->saved_refs.find(reference.get());
        if (it != impl_->saved_refs.end() && it->second.first.lock() == reference) {
            return it->second.second;
        }
        return std::nullopt;
    };
    {
        std::scoped_lock lock(impl_->mutex);
        if (auto index = known()) {
            return *index;
        }
    }
    // Encoding runs without the mutex so that a large reference does not block others. The price
    // is the second look-up below, once the turn is ours.
    const auto payload = detail::encode_reference(*reference, type);
    std::unique_lock lock(impl_->mutex);
    const Impl::Turn turn(*impl_, lock);
    if (auto index = known()) {
        return *index;  // another thread stored it meanwhile
    }
    const std::size_t entry = impl_->write_chunk(lock, detail::ChunkKind::reference, {payload});
    // Listed only once its chunk is written, so a reader never finds a reference whose bytes are
    // still missing.
    impl_->references.push_back(
        Impl::Reference{detail::ReferenceInfo{type, reference->getName(), reference->get_capture_timestamp()}, entry});
    const std::uint64_t index = impl_->references.size() - 1;
    impl_->saved_refs[reference.get()] = {reference, index};
    return index;
}

void SessionFile::set_queue_performance(bool block_when_full, std::uint64_t soft_limit, std::uint64_t hard_limit,
                                        std::chrono::milliseconds max_wait)
{
    const detail::WriteLimits limits = detail::write_limits(block_when_full, soft_limit, hard_limit, max_wait);
    if (impl_->pipeline) {
        impl_->pipeline->set_limits(limits);
    }
}

std::uint64_t SessionFile::get_queue_used() const
{
    return impl_->pipeline ? impl_->pipeline->queued() : 0;
}

std::uint64_t SessionFile::get_dropped() const
{
    // Counts what this object's queue dropped. A file opened for reading gives 0, even if it has
    // dropped slots from its recording.
    return impl_->pipeline ? impl_->pipeline->dropped() : 0;
}

void SessionFile::flush()
{
    if (impl_->mode != IOmode::create) {
        return;
    }
    // Waits before the mutex is taken, as the writer threads need it to list their chunks. The
    // commit then puts the stored frames into the index; without one, the next open would have to
    // find them by walking the chunks.
    impl_->pipeline->flush();  // everything accepted before this call is stored or lost
    std::unique_lock lock(impl_->mutex);
    impl_->commit(lock);
}

std::string SessionFile::get_path() const
{
    return impl_->path.string();
}

}  // namespace halvex::data

#include <halvex/data/session_file.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_tools.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/version.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/data/types/session_ref_data.hpp>

#include "session_chunk.hpp"
#include "session_container.hpp"
#include "session_write_queue.hpp"

namespace halvex::data {

const std::string SessionFile::extension_recording = "qv3s";
const std::string SessionFile::extension_calibration = "qv3c";

namespace {

using detail::ChunkKind;
using detail::IndexEntry;
using detail::PayloadReader;
using detail::PayloadWriter;

const std::string logger_name = "vurex_libs";
constexpr int thumbnail_side = 256;
constexpr std::uint32_t thumbnail_bgr8 = 1;  // pixel type: three 8-bit channels, blue first
constexpr std::size_t thumbnail_bytes = thumbnail_side * thumbnail_side * 3;
constexpr std::uint64_t reference_fixed_size = 20;  // type, padding, capture time, name length
constexpr unsigned core_bound = 10000;

[[noreturn]] void throw_integrity()
{
    throw common::exception_corrupted_data(
        translate("Integrity check failed. Index does not match actual elements."), 1);
}

bool valid_ref_type(std::uint8_t type)
{
    return type <= static_cast<std::uint8_t>(SessionFile::RefType::distance);
}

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

std::string random_identifier()
{
    std::random_device device;
    std::array<std::uint32_t, 4> words{device(), device(), device(), device()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint32_t word : words) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back(digits[(word >> shift) & 0xfU]);
        }
    }
    return text;
}

std::string utc_now()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text.data();
}

bool is_calibration_container(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "." + SessionFile::extension_calibration;
}

// The writer threads run in the role of the exporter that owns session files; refusals by the system are ignored.
void setup_session_thread(const std::string& name)
{
    namespace keys = common::literals_settings_file;
    try {
        const common::settings_file& settings = common::settings_file::instance("");
        try {
            const auto priority = static_cast<std::uint8_t>(settings.get(keys::export_thread_prio));
            common::detail::setOwnThreadPriorityInternal(priority, settings.get(keys::export_thread_sched));
        } catch (const std::exception& e) {
            log_warning("Thread " + name + " keeps its scheduling, the scheduler setting is unusable: " + e.what());
        }
        common::setOwnThreadName(name);
        try {
            common::setOwnThreadCoreAffinity(
                common::range_selection(settings.get(keys::export_thread_core_affinity), core_bound).get_selection());
        } catch (const std::exception& e) {
            log_warning("Thread " + name + " keeps its processor set, the core affinity setting is unusable: " +
                        e.what());
        }
    } catch (const std::exception& e) {
        log_warning("Thread " + name + " runs without its thread settings: " + e.what());
    }
}

std::vector<std::uint8_t> encode_meta(const SessionFileHeader& header)
{
    PayloadWriter out;
    out.u8(static_cast<std::uint8_t>(header.operating_mode));
    out.u8(header.fps ? 1 : 0);
    out.u16(0);
    out.u32(0);
    out.f64(header.fps.value_or(0.0));
    return std::move(out.bytes());
}

std::vector<std::uint8_t> encode_calibration(const calibfile::CalibFile& calib)
{
    PayloadWriter out;
    out.text(calib.stored_calibration);
    out.text(calib.unique_id);
    out.u8(calib.stored_delta ? 1 : 0);
    out.text(calib.stored_delta.value_or(std::string()));
    return std::move(out.bytes());
}

// A frame chunk's payload: the prefix, then the measurement file bytes.
struct EncodedFrame {
    std::vector<std::uint8_t> prefix;
    std::vector<std::uint8_t> measurement;
    std::uint32_t crc = 0;  // of both
};

EncodedFrame encode_frame(const Measurement& m, std::uint64_t sequence_no)
{
    PayloadWriter prefix;
    prefix.u64(sequence_no);
    prefix.text(m.getName());
    EncodedFrame frame{std::move(prefix.bytes()), measurement_file::encode(m, false, std::string(), m.getName())};
    frame.crc = detail::crc32(frame.measurement, detail::crc32(frame.prefix));
    return frame;
}

// A popped measurement on its way from the encoder to the writer.
struct Encoded {
    std::uint64_t ticket = 0;
    std::uint64_t sequence_no = 0;
    std::uint64_t gap_first = 0;
    std::uint64_t gap_count = 0;
    bool late = false;
    std::optional<EncodedFrame> frame;  // empty: the measurement did not encode
};

// Hands encoded measurements from the encoder thread to the writer thread, in order. Two at most, so encoding
// the next one overlaps writing this one without holding more memory.
class Handoff {
public:
    /// False when the writer gave up.
    bool push(Encoded item)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || items_.size() < capacity; });
        if (abandoned_) {
            return false;
        }
        items_.push_back(std::move(item));
        lock.unlock();
        changed_.notify_all();
        return true;
    }
    /// Empty once closed and empty.
    std::optional<Encoded> pop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) {
            return std::nullopt;
        }
        Encoded item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return item;
    }
    void close()
    {
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    /// Discards what is held; returns how many.
    std::uint64_t abandon()
    {
        std::uint64_t lost = 0;
        {
            std::scoped_lock lock(mutex_);
            abandoned_ = true;
            closed_ = true;
            lost = items_.size();
            items_.clear();
        }
        changed_.notify_all();
        return lost;
    }

private:
    static constexpr std::size_t capacity = 2;
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<Encoded> items_;
    bool closed_ = false;
    bool abandoned_ = false;
};

std::vector<std::uint8_t> encode_reference(const Measurement& m, SessionFile::RefType type)
{
    PayloadWriter out;
    out.u8(static_cast<std::uint8_t>(type));
    out.u8(0);
    out.u16(0);
    out.u32(0);
    out.u64(static_cast<std::uint64_t>(m.get_capture_timestamp()));
    out.text(m.getName());
    const std::vector<std::uint8_t> bytes = measurement_file::encode(m, false, std::string(), m.getName());
    out.raw(bytes);
    return std::move(out.bytes());
}

}  // namespace

struct SessionFile::Impl {
    // One slot of list 0: a stored frame or a run of dropped frames.
    struct Slot {
        std::uint64_t first = 0;  // number of the slot in list 0
        std::uint64_t count = 1;
        std::size_t entry = 0;  // stored frame: its index entry
        bool dropped = false;
    };
    struct Reference {
        RefType type = RefType::any;
        std::string name;
        std::int64_t time_ns = 0;
        std::size_t entry = 0;
    };
    struct Queued {
        std::shared_ptr<const Measurement> measurement;
    };

    std::filesystem::path path;
    IOmode mode = IOmode::read;

    mutable std::mutex mutex;  // guards everything from here to the queue
    detail::SessionContainer container;
    SessionFileHeader header;
    std::vector<Slot> slots;
    std::uint64_t slot_count = 0;
    std::vector<std::size_t> stored;  // index entries of the stored frames
    std::vector<Reference> references;
    std::optional<std::size_t> identifier_entry;
    std::optional<std::size_t> thumbnail_entry;
    std::optional<std::size_t> calibration_entry;
    mutable std::shared_ptr<const calibfile::CalibFile> calibration;  // read once, kept
    mutable std::array<std::uint8_t, thumbnail_bytes> thumbnail_buffer{};
    std::optional<cv::Mat> pending_thumbnail;  // set, not stored yet
    std::map<const Measurement*, std::pair<std::weak_ptr<const Measurement>, std::uint64_t>> saved_refs;
    std::exception_ptr writer_failure;
    std::uint64_t lost = 0;  // measurements the writer could not store

    detail::SessionWriteQueue<Queued> queue;
    Handoff handoff;
    std::jthread encoder;  // the threads last: joined before the rest goes
    std::jthread writer;

    Impl(const std::filesystem::path& p, IOmode m, detail::SessionContainer c)
        : path(p), mode(m), container(std::move(c))
    {
    }

    // Takes one chunk into the lists. Runs under `mutex`.
    void catalogue(std::size_t i)
    {
        const IndexEntry& e = container.entries()[i];
        switch (e.kind) {
            case ChunkKind::meta: {
                const auto payload = container.read_payload(e);
                PayloadReader in(payload);
                const std::uint8_t operating_mode = in.u8();
                const bool has_fps = in.u8() != 0;
                in.u16();
                in.u32();
                const double fps = in.f64();
                if (!in.ok()) {
                    throw_integrity();
                }
                header.operating_mode = static_cast<OperatingMode::OperatingMode>(operating_mode);
                // A negative (or undefined) rate means none was known.
                header.fps = has_fps && fps >= 0.0 ? std::optional<double>(fps) : std::nullopt;
                break;
            }
            case ChunkKind::frame:
                add_slots(Slot{slot_count, 1, i, false});
                stored.push_back(i);
                break;
            case ChunkKind::dropped: {
                const auto payload = container.read_payload(e);
                PayloadReader in(payload);
                in.u64();  // first sequence number, for readers of the file
                const std::uint64_t count = in.u64();
                if (!in.ok()) {
                    throw_integrity();
                }
                if (count > 0) {
                    add_slots(Slot{slot_count, count, i, true});
                }
                break;
            }
            case ChunkKind::reference: {
                // Only the type, time and name: the measurement itself is read when asked for.
                const auto fixed = container.read_prefix(e, reference_fixed_size);
                const std::uint64_t name_size =
                    fixed.size() == reference_fixed_size ? PayloadReader(std::span(fixed).subspan(16)).u32() : 0;
                const auto prefix = container.read_prefix(e, reference_fixed_size + name_size);
                PayloadReader in(prefix);
                const std::uint8_t type = in.u8();
                in.u8();
                in.u16();
                in.u32();
                const auto time_ns = static_cast<std::int64_t>(in.u64());
                std::string name = in.text();
                if (!in.ok() || !valid_ref_type(type)) {
                    throw_integrity();
                }
                references.push_back(Reference{static_cast<RefType>(type), std::move(name), time_ns, i});
                break;
            }
            case ChunkKind::identifier: identifier_entry = i; break;
            case ChunkKind::thumbnail: thumbnail_entry = i; break;
            case ChunkKind::calibration:
                calibration_entry = i;
                calibration.reset();
                break;
            case ChunkKind::dictionary:
            case ChunkKind::index: break;
        }
    }

    void add_slots(const Slot& slot)
    {
        if (slot.count > UINT64_MAX - slot_count) {
            throw_integrity();
        }
        slots.push_back(slot);
        slot_count += slot.count;
    }

    // Runs under `mutex`.
    void append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts)
    {
        container.append(kind, parts);
        catalogue(container.entries().size() - 1);
    }
    void append(ChunkKind kind, std::span<const std::uint8_t> payload) { append(kind, {payload}); }
    void append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts, std::uint32_t crc)
    {
        container.append(kind, parts, crc);
        catalogue(container.entries().size() - 1);
    }

    // Runs under `mutex`: a new thumbnail, then the index.
    void commit_locked()
    {
        if (pending_thumbnail) {
            PayloadWriter out;
            out.u32(thumbnail_bgr8);
            out.u32(thumbnail_side);
            out.u32(thumbnail_side);
            out.u32(3);
            out.raw(std::span(pending_thumbnail->data, thumbnail_bytes));
            append(ChunkKind::thumbnail, out.bytes());
            pending_thumbnail.reset();
        }
        if (container.dirty()) {
            container.commit();
        }
    }

    std::shared_ptr<Measurement> decode_frame(std::size_t entry_no) const
    {
        const IndexEntry& e = container.entries()[entry_no];
        if (e.kind != ChunkKind::frame) {
            throw common::exception_invalid_value(translate("Unkown data type."), 1);
        }
        const auto payload = container.read_payload(e);
        PayloadReader in(payload);
        in.u64();
        const std::string name = in.text();
        if (!in.ok()) {
            throw_integrity();
        }
        const auto bytes = in.rest();
        auto m = std::make_shared<Measurement>(bytes.data(), bytes.size(), path.string(), name, true);
        if (calibration_entry) {
            if (auto calib = load_calibration()) {
                m->setCalibFile(std::move(calib));
            }
        }
        std::map<RefType, std::vector<std::shared_ptr<const IData>>> items;
        for (std::size_t r = 0; r < references.size(); ++r) {
            const Reference& ref = references[r];
            items[ref.type].push_back(std::make_shared<SessionRefData>(ref.name, path.string(), ref.time_ns, r));
        }
        for (auto& [type, list] : items) {
            m->addDataElement(ref_item_name(type), std::move(list));
        }
        return m;
    }

    std::shared_ptr<Measurement> decode_reference(const Reference& ref) const
    {
        const auto payload = container.read_payload(container.entries()[ref.entry]);
        PayloadReader in(payload);
        in.u8();
        in.u8();
        in.u16();
        in.u32();
        in.u64();
        const std::string name = in.text();
        if (!in.ok()) {
            throw_integrity();
        }
        const auto bytes = in.rest();
        return std::make_shared<Measurement>(bytes.data(), bytes.size(), path.string(), name, true);
    }

    // Runs under `mutex`. Null when the file holds none.
    std::shared_ptr<const calibfile::CalibFile> load_calibration() const
    {
        if (!calibration && calibration_entry) {
            const auto payload = container.read_payload(container.entries()[*calibration_entry]);
            PayloadReader in(payload);
            auto calib = std::make_shared<calibfile::CalibFile>();
            calib->stored_calibration = in.text();
            calib->unique_id = in.text();
            const bool has_delta = in.u8() != 0;
            std::string delta = in.text();
            if (!in.ok()) {
                throw_integrity();
            }
            if (has_delta) {
                calib->stored_delta = std::move(delta);
            }
            calibration = std::move(calib);
        }
        return calibration;
    }

    // The encoder thread: takes the queued measurements in order and encodes them, the slow part, without a lock.
    void run_encoder()
    {
        setup_session_thread("SessionEncoder");
        while (auto item = queue.pop()) {
            Encoded out{item->ticket, item->sequence_no, item->gap_first, item->gap_count, item->late, std::nullopt};
            try {
                out.frame = encode_frame(*item->item.measurement, item->sequence_no);
            } catch (const std::exception& e) {
                // A measurement that does not encode costs that measurement only: it becomes a dropped frame.
                log_error(to_wmsg(std::string("SessionFile could not write frame: ") + e.what()), logger_name);
                std::scoped_lock lock(mutex);
                ++lost;
            } catch (...) {
                log_error(translate("SessionFile could not write frame."), logger_name);
                std::scoped_lock lock(mutex);
                ++lost;
            }
            item->item.measurement.reset();
            handoff.push(std::move(out));  // refused only when the writer gave up, which also empties the queue
        }
        handoff.close();
    }

    // The writer thread: stores what the encoder hands over.
    void run_writer()
    {
        setup_session_thread("SessionWriter");
        while (auto item = handoff.pop()) {
            try {
                store(*item);
            } catch (...) {
                // The file takes nothing more: keep the failure for flush, refuse what follows, release every
                // waiting producer.
                std::exception_ptr failure = std::current_exception();
                try {
                    std::rethrow_exception(failure);
                } catch (const common::exception_base& e) {
                    log_error(to_wmsg("SessionFile could not write frame: " + e.pretty()), logger_name);
                } catch (...) {
                    log_error(translate("SessionFile could not write frame."), logger_name);
                    failure = std::make_exception_ptr(
                        common::exception_unhandled_error(translate("unhandled error exception"), 1));
                }
                const std::uint64_t discarded = queue.abandon() + handoff.abandon();
                std::scoped_lock lock(mutex);
                writer_failure = failure;
                lost += 1 + discarded;
                return;
            }
            queue.done(item->ticket);
        }
    }

    void store(const Encoded& item)
    {
        if (item.late) {
            log_warning(to_wmsg("Session file frame " + std::to_string(item.sequence_no) +
                                " arrived after later frames and is stored out of order."),
                        logger_name);
        }
        // A measurement that did not encode joins the run of dropped frames before it.
        const std::uint64_t dropped = item.gap_count + (!item.frame && !item.late ? 1 : 0);
        std::scoped_lock lock(mutex);
        if (dropped > 0) {
            PayloadWriter gap;
            gap.u64(item.gap_count > 0 ? item.gap_first : item.sequence_no);
            gap.u64(dropped);
            append(ChunkKind::dropped, gap.bytes());
        }
        if (item.frame) {
            append(ChunkKind::frame, {item.frame->prefix, item.frame->measurement}, item.frame->crc);
        }
    }

    void close_file() noexcept
    {
        try {
            std::scoped_lock lock(mutex);
            PayloadWriter dictionary;
            const std::array<std::pair<std::string, std::string>, 6> pairs{{
                {"creator", common::version::build_description()},
                {"closed_utc", utc_now()},
                {"frame_slots", std::to_string(slot_count)},
                {"stored_frames", std::to_string(stored.size())},
                {"references", std::to_string(references.size())},
                {"dropped_measurements", std::to_string(lost + queue.refused())},
            }};
            dictionary.u32(static_cast<std::uint32_t>(pairs.size()));
            for (const auto& [key, value] : pairs) {
                dictionary.text(key);
                dictionary.text(value);
            }
            append(ChunkKind::dictionary, dictionary.bytes());
            commit_locked();
            log_info(wformat(translate("Session file '{1}' written: {2} frame slots, {3} references.")) %
                         to_wstr_replacing(path.string()) % slot_count % references.size(),
                     logger_name);
        } catch (const std::exception& e) {
            log_error(to_wmsg("Session file '" + path.string() + "' could not be closed: " + e.what()), logger_name);
        }
    }
};

SessionFile::SessionFile(const std::filesystem::path& path, IOmode mode, session_file_settings_t settings)
{
    if (settings.soft_limit == 0 || settings.hard_limit == 0) {
        throw common::exception_invalid_argument(translate("Can't set buffers sizes with zero or smaller"), 1);
    }
    if (mode == IOmode::read) {
        impl_ = std::make_unique<Impl>(path, mode, detail::SessionContainer::open(path));
        std::scoped_lock lock(impl_->mutex);
        for (std::size_t i = 0; i < impl_->container.entries().size(); ++i) {
            impl_->catalogue(i);
        }
        return;
    }
    if (mode != IOmode::create) {
        throw common::exception_invalid_argument(translate("Unkown IO mode"), 1);
    }
    const std::uint16_t flags = is_calibration_container(path) ? detail::container_flag_calibration : 0;
    impl_ = std::make_unique<Impl>(path, mode, detail::SessionContainer::create(path, flags));
    {
        std::scoped_lock lock(impl_->mutex);
        const std::string id = random_identifier();
        impl_->append(ChunkKind::identifier, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    }
    impl_->queue.set_policy(detail::QueuePolicy{settings.block_when_full, settings.soft_limit, settings.hard_limit,
                                                std::max(settings.max_wait, std::chrono::milliseconds(0))});
    impl_->writer = std::jthread([impl = impl_.get()] { impl->run_writer(); });
    impl_->encoder = std::jthread([impl = impl_.get()] { impl->run_encoder(); });
}

SessionFile::SessionFile(const std::filesystem::path& path, IOmode mode)
    : SessionFile(path, mode, session_file_settings_t{})
{
}

SessionFile::~SessionFile()
{
    if (impl_->mode != IOmode::create) {
        return;
    }
    impl_->queue.close();
    if (impl_->encoder.joinable()) {
        impl_->encoder.join();  // encodes everything still queued, then closes the handoff
    }
    if (impl_->writer.joinable()) {
        impl_->writer.join();  // stores everything handed over
    }
    impl_->close_file();
}

std::uint64_t SessionFile::frames(ReadType type) const
{
    std::scoped_lock lock(impl_->mutex);
    switch (type) {
        case ReadType::all_frames: return impl_->slot_count;
        case ReadType::stored_frames: return impl_->stored.size();
        case ReadType::references: return impl_->references.size();
    }
    throw common::exception_invalid_argument(translate("Unkown read type"), 1);
}

std::shared_ptr<Measurement> SessionFile::read(std::uint64_t index, ReadType type, RefType ref_type) const
{
    if (type == ReadType::references) {
        return read_ref(index, ref_type).first;
    }
    if (type != ReadType::all_frames && type != ReadType::stored_frames) {
        throw common::exception_invalid_argument(translate("Unkown read type"), 1);
    }
    std::scoped_lock lock(impl_->mutex);
    const std::uint64_t count = type == ReadType::all_frames ? impl_->slot_count : impl_->stored.size();
    if (index >= count) {
        log_warning(translate("Index exceeds number of frames."), logger_name);
        return nullptr;
    }
    if (type == ReadType::stored_frames) {
        return impl_->decode_frame(impl_->stored[index]);
    }
    const auto& slots = impl_->slots;
    const auto it = std::upper_bound(slots.begin(), slots.end(), index,
                                     [](std::uint64_t n, const Impl::Slot& slot) { return n < slot.first; });
    const Impl::Slot& slot = *std::prev(it);
    if (slot.dropped) {
        log_debug("requested frame is dropped");
        return nullptr;
    }
    return impl_->decode_frame(slot.entry);
}

std::pair<std::shared_ptr<Measurement>, SessionFile::RefType> SessionFile::read_ref(std::uint64_t index,
                                                                                     RefType ref_type) const
{
    if (ref_type != RefType::any && !valid_ref_type(static_cast<std::uint8_t>(ref_type))) {
        throw common::exception_invalid_argument(translate("Unkown reference type"), 1);
    }
    std::scoped_lock lock(impl_->mutex);
    const auto& refs = impl_->references;
    if (index >= refs.size()) {
        log_warning(translate("Index exceeds number of references."), logger_name);
        return {nullptr, ref_type};
    }
    if (ref_type == RefType::any) {
        return {impl_->decode_reference(refs[index]), refs[index].type};
    }
    std::uint64_t seen = 0;
    for (const Impl::Reference& ref : refs) {
        if (ref.type == ref_type && seen++ == index) {
            return {impl_->decode_reference(ref), ref.type};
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
    return impl_->calibration_entry.has_value();
}

std::string SessionFile::get_hash() const
{
    std::scoped_lock lock(impl_->mutex);
    if (!impl_->identifier_entry) {
        log_error(translate("Session file has no identifier."), logger_name);
        return {};
    }
    try {
        const auto payload = impl_->container.read_payload(impl_->container.entries()[*impl_->identifier_entry]);
        return std::string(payload.begin(), payload.end());
    } catch (const common::exception_base& e) {
        log_error(to_wmsg("Session file identifier is unreadable: " + e.pretty()), logger_name);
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
        log_error(translate("Thumbnail not avaialbe"), logger_name);
        return {};
    }
    const IndexEntry& e = impl_->container.entries()[*impl_->thumbnail_entry];
    if (e.length != 16 + thumbnail_bytes) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    const auto payload = impl_->container.read_payload(e);
    PayloadReader in(payload);
    const std::uint32_t type = in.u32();
    const std::uint32_t rows = in.u32();
    const std::uint32_t cols = in.u32();
    const std::uint32_t channels = in.u32();
    if (rows != thumbnail_side || cols != thumbnail_side || channels != 3) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    if (type != thumbnail_bgr8) {
        log_error(translate("Unkown thumbnail type"), logger_name);
    } else {
        std::copy(in.rest().begin(), in.rest().end(), impl_->thumbnail_buffer.begin());
    }
    return cv::Mat(thumbnail_side, thumbnail_side, CV_8UC3, impl_->thumbnail_buffer.data());
}

void SessionFile::set_thumbnail(const cv::Mat& image)
{
    if (image.empty() || image.channels() == 2 || image.channels() > 4) {
        throw common::exception_invalid_argument(translate("Thumbnail must be a grey, colour or colour-alpha image."),
                                                 1);
    }
    const int side = std::min(image.rows, image.cols);
    const cv::Mat square = image(cv::Rect((image.cols - side) / 2, (image.rows - side) / 2, side, side));
    cv::Mat bytes;
    if (square.depth() == CV_8U) {
        bytes = square;
    } else {
        square.convertTo(bytes, CV_8U);  // saturating
    }
    cv::Mat colour;
    if (bytes.channels() == 1) {
        cv::cvtColor(bytes, colour, cv::COLOR_GRAY2BGR);
    } else if (bytes.channels() == 4) {
        cv::cvtColor(bytes, colour, cv::COLOR_BGRA2BGR);
    } else {
        colour = bytes;
    }
    cv::Mat scaled;
    cv::resize(colour, scaled, cv::Size(thumbnail_side, thumbnail_side), 0, 0, cv::INTER_AREA);
    std::scoped_lock lock(impl_->mutex);
    impl_->pending_thumbnail = scaled.isContinuous() ? scaled : scaled.clone();
}

void SessionFile::write(const SessionFileHeader& header)
{
    if (impl_->mode != IOmode::create) {
        throw common::exception_invalid_state(translate("Session file is opened for reading."), 1);
    }
    const auto payload = encode_meta(header);
    std::scoped_lock lock(impl_->mutex);
    impl_->append(ChunkKind::meta, payload);
}

bool SessionFile::write(std::shared_ptr<const Measurement> measurement)
{
    if (!measurement || impl_->mode != IOmode::create) {
        log_error(translate("SessionFile could not write frame."), logger_name);
        return false;
    }
    {
        std::scoped_lock lock(impl_->mutex);
        if (impl_->writer_failure) {
            log_error(translate("SessionFile could not write frame."), logger_name);
            return false;
        }
        const auto calib = measurement->getCalibFile();
        if (!impl_->calibration_entry && calib && !calib->stored_calibration.empty()) {
            impl_->append(ChunkKind::calibration, encode_calibration(*calib));
        }
    }
    const std::uint64_t sequence_no = measurement->get_sequenceNo();
    if (!impl_->queue.push(sequence_no, Impl::Queued{std::move(measurement)})) {
        log_warning(wformat(translate("Session file write queue is full; frame {1} is dropped.")) % sequence_no,
                    logger_name);
        return false;
    }
    return true;
}

std::uint64_t SessionFile::save_ref(std::shared_ptr<const Measurement> reference, RefType type)
{
    if (impl_->mode != IOmode::create) {
        throw common::exception_invalid_state(translate("Session file is opened for reading."), 1);
    }
    if (!reference || !valid_ref_type(static_cast<std::uint8_t>(type))) {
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
    const auto payload = encode_reference(*reference, type);
    std::scoped_lock lock(impl_->mutex);
    if (auto index = known()) {
        return *index;  // another thread stored it meanwhile
    }
    impl_->append(ChunkKind::reference, payload);
    const std::uint64_t index = impl_->references.size() - 1;
    impl_->saved_refs[reference.get()] = {reference, index};
    return index;
}

void SessionFile::set_queue_performance(bool block_when_full, std::uint64_t soft_limit, std::uint64_t hard_limit,
                                        std::chrono::milliseconds max_wait)
{
    if (soft_limit == 0 || hard_limit == 0) {
        throw common::exception_invalid_argument(translate("Can't set buffers sizes with zero or smaller"), 1);
    }
    impl_->queue.set_policy(
        detail::QueuePolicy{block_when_full, soft_limit, hard_limit, std::max(max_wait, std::chrono::milliseconds(0))});
}

std::uint64_t SessionFile::get_queue_used() const
{
    return impl_->queue.size();
}

std::uint64_t SessionFile::get_dropped() const
{
    const std::uint64_t refused = impl_->queue.refused();
    std::scoped_lock lock(impl_->mutex);
    return refused + impl_->lost;
}

void SessionFile::flush()
{
    if (impl_->mode != IOmode::create) {
        return;
    }
    impl_->queue.drain();
    std::scoped_lock lock(impl_->mutex);
    if (impl_->writer_failure) {
        std::rethrow_exception(impl_->writer_failure);
    }
    impl_->commit_locked();
}

std::string SessionFile::get_path() const
{
    return impl_->path.string();
}

}  // namespace halvex::data

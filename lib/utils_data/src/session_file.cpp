#include <halvex/data/session_file.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/version.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/session_ref_data.hpp>

#include "session_chunk.hpp"
#include "session_container.hpp"
#include "session_payload.hpp"
#include "session_slots.hpp"

namespace halvex::data {

const std::string SessionFile::extension_recording = "qv3s";
const std::string SessionFile::extension_calibration = "qv3c";

namespace {

using detail::ChunkKind;
using detail::IndexEntry;
using detail::thumbnail_bytes;
using detail::thumbnail_side;

const std::string logger_name = "vurex_libs";
// The encoder hands at most two encoded frames to the writer, so encoding the next one overlaps writing this one
// without holding more memory.
constexpr std::size_t handoff_capacity = 2;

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

// The writer threads run in the role of the exporter that owns session files.
common::thread_role exporter_role()
{
    namespace keys = common::literals_settings_file;
    return common::read_thread_role(
        {keys::export_thread_core_affinity, keys::export_thread_sched, keys::export_thread_prio});
}

common::full_policy full_policy_of(bool block_when_full)
{
    return block_when_full ? common::full_policy::block : common::full_policy::refuse;
}

}  // namespace

struct SessionFile::Impl {
    struct Reference {
        detail::ReferenceInfo info;
        std::size_t entry = 0;
    };
    // A measurement on its way through the encoder and the writer; `ticket` counts it until it is stored or lost.
    struct Queued {
        std::uint64_t ticket = 0;
        std::shared_ptr<const Measurement> measurement;
    };
    struct Encoded {
        std::uint64_t ticket = 0;
        std::optional<detail::EncodedFrame> frame;  // empty: the measurement did not encode
    };
    // When a producer slows down and how long it waits (see session_file_settings_t).
    struct Limits {
        std::size_t soft_limit = 16;
        std::chrono::milliseconds max_wait{1000};
    };

    std::filesystem::path path;
    IOmode mode = IOmode::read;

    mutable std::mutex mutex;  // guards everything from here to the queues
    detail::SessionContainer container;
    SessionFileHeader header;
    detail::SessionSlots slots;
    std::vector<Reference> references;
    std::optional<std::size_t> identifier_entry;
    std::optional<std::size_t> thumbnail_entry;
    std::optional<std::size_t> calibration_entry;
    mutable std::shared_ptr<const calibfile::CalibFile> calibration;  // read once, kept
    mutable std::exception_ptr calibration_failure;                   // why it could not be read, kept as well
    mutable std::array<std::uint8_t, thumbnail_bytes> thumbnail_buffer{};
    std::optional<cv::Mat> pending_thumbnail;  // set, not stored yet
    std::map<const Measurement*, std::pair<std::weak_ptr<const Measurement>, std::uint64_t>> saved_refs;
    std::exception_ptr writer_failure;
    std::uint64_t lost = 0;                                          // measurements the writer could not store
    std::optional<std::pair<std::uint64_t, std::uint64_t>> numbers;  // lowest and highest sequence number written
    std::uint64_t next_ticket = 0;
    std::set<std::uint64_t> outstanding;  // tickets of measurements accepted and not yet stored or lost
    std::condition_variable progress;     // signalled when `outstanding` shrinks or the writer fails
    Limits limits;

    common::BoundedQueue<Queued> queue{32, common::full_policy::block};
    common::BoundedQueue<Encoded> handoff{handoff_capacity, common::full_policy::block};
    std::jthread encoder;  // the threads last: joined before the rest goes
    std::jthread writer;

    Impl(const std::filesystem::path& p, IOmode m, detail::SessionContainer c)
        : path(p), mode(m), container(std::move(c))
    {
    }

    // Takes a chunk read from the file into the lists; a damaged chunk costs that chunk only: it is left out with a
    // warning naming it, and what it would have set keeps its default. Runs under `mutex`.
    void catalogue(std::size_t i)
    {
        try {
            catalogue_chunk(i);
        } catch (const common::exception_corrupted_data&) {
            const IndexEntry& e = container.entries()[i];
            log_warning(wformat(translate("Session file '{1}': its {2} element at offset {3} is damaged; it is "
                                          "skipped.")) %
                            to_wstr_replacing(path.string()) % to_wstr_replacing(kind_name(e.kind)) % e.offset,
                        logger_name);
        }
    }

    static std::string kind_name(ChunkKind kind)
    {
        switch (kind) {
        case ChunkKind::meta: return "meta";
        case ChunkKind::identifier: return "identifier";
        case ChunkKind::thumbnail: return "thumbnail";
        case ChunkKind::calibration: return "calibration";
        case ChunkKind::dictionary: return "dictionary";
        case ChunkKind::frame: return "frame";
        case ChunkKind::dropped: return "dropped";
        case ChunkKind::reference: return "reference";
        case ChunkKind::index: break;
        }
        return "index";
    }

    void catalogue_chunk(std::size_t i)
    {
        const IndexEntry& e = container.entries()[i];
        switch (e.kind) {
        case ChunkKind::meta:
            if (e.length != detail::meta_payload_size) {
                detail::throw_integrity();
            }
            header = detail::decode_meta(container.read_payload(e));
            break;
        case ChunkKind::frame: {
            const auto fixed = container.read_prefix(e, 8);
            if (fixed.size() != 8) {
                detail::throw_integrity();
            }
            slots.add_frame(detail::PayloadReader(fixed).u64(), i);
            break;
        }
        case ChunkKind::dropped:
            if (e.length != detail::dropped_payload_size) {
                detail::throw_integrity();
            }
            slots.add_dropped(detail::decode_dropped(container.read_payload(e)));
            break;
        case ChunkKind::reference: {
            // Only the type, time and name: the measurement itself is read, and its checksum checked, when asked for.
            const auto fixed = container.read_prefix(e, detail::reference_fixed_size);
            const std::uint64_t prefix_size = detail::reference_prefix_size(fixed);
            if (prefix_size > e.length) {
                detail::throw_integrity();
            }
            references.push_back(Reference{detail::decode_reference_info(container.read_prefix(e, prefix_size)), i});
            break;
        }
        case ChunkKind::identifier: identifier_entry = i; break;
        case ChunkKind::thumbnail: thumbnail_entry = i; break;
        case ChunkKind::calibration:
            calibration_entry = i;  // the last one counts
            calibration.reset();
            calibration_failure = nullptr;
            break;
        case ChunkKind::dictionary:
        case ChunkKind::index: break;
        }
    }

    // Appending: the lists are filled from the values just encoded, not read back. Run under `mutex`.
    std::size_t append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts)
    {
        container.append(kind, parts);
        return container.entries().size() - 1;
    }
    std::size_t append(ChunkKind kind, std::span<const std::uint8_t> payload) { return append(kind, {payload}); }

    void append_frame(const detail::EncodedFrame& frame)
    {
        container.append(ChunkKind::frame, {frame.prefix, frame.measurement.head, frame.measurement.body()}, frame.crc);
        slots.add_frame(frame.sequence_no, container.entries().size() - 1);
    }

    // Runs under `mutex`: numbers that never came become dropped slots, then a new thumbnail, then the index.
    void commit_locked()
    {
        record_missing();
        if (pending_thumbnail) {
            const auto pixels = std::span<const std::uint8_t>(pending_thumbnail->data, thumbnail_bytes);
            thumbnail_entry = append(ChunkKind::thumbnail, detail::encode_thumbnail(pixels));
            pending_thumbnail.reset();
        }
        if (container.dirty()) {
            container.commit();
        }
    }

    // Runs under `mutex`. Every number between the lowest and highest written that has neither a stored frame nor
    // a dropped slot was refused, lost, or has not come yet.
    void record_missing()
    {
        if (!numbers) {
            return;
        }
        for (const detail::DroppedRun& run : slots.missing(numbers->first, numbers->second)) {
            append(ChunkKind::dropped, detail::encode_dropped(run));
            slots.add_dropped(run);
        }
    }

    // Runs under `mutex`. A frame reads without the calibration when the calibration chunk is damaged.
    std::shared_ptr<Measurement> decode_frame(std::size_t entry_no) const
    {
        const IndexEntry& e = container.entries()[entry_no];
        if (e.kind != ChunkKind::frame) {
            throw common::exception_invalid_value(translate("Unkown data type."), 1);
        }
        const auto payload = container.read_payload(e);
        const detail::FramePrefix prefix = detail::decode_frame_prefix(payload);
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
                            logger_name);
            }
        }
        std::map<RefType, std::vector<std::shared_ptr<const IData>>> items;
        for (std::size_t r = 0; r < references.size(); ++r) {
            const Reference& ref = references[r];
            items[ref.info.type].push_back(
                std::make_shared<SessionRefData>(ref.info.name, path.string(), ref.info.time_ns, r));
        }
        for (auto& [type, list] : items) {
            m->addDataElement(ref_item_name(type), std::move(list));
        }
        return m;
    }

    std::shared_ptr<Measurement> decode_reference(const Reference& ref) const
    {
        const auto payload = container.read_payload(container.entries()[ref.entry]);
        std::size_t offset = 0;
        const detail::ReferenceInfo info = detail::decode_reference_info(payload, &offset);
        const auto bytes = std::span(payload).subspan(offset);
        return std::make_shared<Measurement>(bytes.data(), bytes.size(), path.string(), info.name, true);
    }

    // Runs under `mutex`. Null when the file holds none. A damaged calibration is read once: its failure is kept
    // and given again, so frames do not each read (and allocate) a large damaged chunk anew.
    std::shared_ptr<const calibfile::CalibFile> load_calibration() const
    {
        if (calibration_failure) {
            std::rethrow_exception(calibration_failure);
        }
        if (!calibration && calibration_entry) {
            try {
                calibration = detail::decode_calibration(
                    container.read_payload(container.entries()[*calibration_entry]));
            } catch (const common::exception_corrupted_data&) {
                calibration_failure = std::current_exception();
                throw;
            }
        }
        return calibration;
    }

    // Producer side of `write`: waits below the soft limit for at most `max_wait`, then queues at the hard limit
    // as the policy says. False when the measurement was not taken.
    bool enqueue(std::shared_ptr<const Measurement> measurement)
    {
        const std::uint64_t sequence_no = measurement->get_sequenceNo();
        Limits now;
        std::uint64_t ticket = 0;
        {
            std::scoped_lock lock(mutex);
            now = limits;
            ticket = next_ticket++;
            outstanding.insert(ticket);
            numbers = numbers ? std::pair(std::min(numbers->first, sequence_no), std::max(numbers->second, sequence_no))
                              : std::pair(sequence_no, sequence_no);
        }
        if (queue.size() >= now.soft_limit) {
            queue.wait_below(now.soft_limit, now.max_wait);
        }
        const common::push_result result = queue.push(Queued{ticket, std::move(measurement)});
        if (result == common::push_result::queued || result == common::push_result::queued_dropped_oldest) {
            return true;
        }
        std::scoped_lock lock(mutex);
        if (result == common::push_result::closed) {
            ++lost;  // the writer gave up while this producer waited
        }
        finish(ticket);
        return false;
    }

    // Runs under `mutex`.
    void finish(std::uint64_t ticket)
    {
        outstanding.erase(ticket);
        progress.notify_all();
    }

    // The encoder thread: encodes the queued measurements, the slow part, without a lock.
    void run_encoder(const common::thread_role& role)
    {
        common::apply_thread_role(role, "SessionEncoder");
        while (auto item = queue.pop()) {
            Encoded out{item->ticket, std::nullopt};
            try {
                out.frame = detail::encode_frame(*item->measurement, item->measurement->get_sequenceNo());
            } catch (const std::exception& e) {
                // A measurement that does not encode costs that measurement only: its number becomes a dropped slot.
                log_error(translate_replacing(std::string("SessionFile could not write frame: ") + e.what()),
                          logger_name);
            } catch (...) {
                log_error(translate("SessionFile could not write frame."), logger_name);
            }
            item->measurement.reset();
            const std::uint64_t ticket = out.ticket;
            const bool encoded = out.frame.has_value();
            if (!encoded || handoff.push(std::move(out)) != common::push_result::queued) {
                // Not encoded, or the writer gave up (which also emptied the queue).
                std::scoped_lock lock(mutex);
                ++lost;
                finish(ticket);
            }
        }
        handoff.close();
    }

    // The writer thread: stores what the encoder hands over.
    void run_writer(const common::thread_role& role)
    {
        common::apply_thread_role(role, "SessionWriter");
        while (auto item = handoff.pop()) {
            try {
                std::scoped_lock lock(mutex);
                append_frame(*item->frame);
                finish(item->ticket);
            } catch (...) {
                // The file takes nothing more: keep the failure for flush, refuse what follows, release every
                // waiting producer.
                std::exception_ptr failure = std::current_exception();
                try {
                    std::rethrow_exception(failure);
                } catch (const common::exception_base& e) {
                    log_error(translate_replacing("SessionFile could not write frame: " + e.pretty()), logger_name);
                } catch (...) {
                    log_error(translate("SessionFile could not write frame."), logger_name);
                    failure = std::make_exception_ptr(
                        common::exception_unhandled_error(translate("unhandled error exception"), 1));
                }
                const std::uint64_t discarded = queue.abandon() + handoff.abandon();
                std::scoped_lock lock(mutex);
                writer_failure = failure;
                lost += 1 + discarded;
                outstanding.clear();
                progress.notify_all();
                return;
            }
        }
    }

    void close_file() noexcept
    {
        try {
            std::scoped_lock lock(mutex);
            record_missing();
            detail::PayloadWriter dictionary;
            const std::array<std::pair<std::string, std::string>, 6> pairs{{
                {"creator", common::version::build_description()},
                {"closed_utc", utc_now()},
                {"frame_slots", std::to_string(slots.size())},
                {"stored_frames", std::to_string(slots.stored())},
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
                         to_wstr_replacing(path.string()) % slots.size() % references.size(),
                     logger_name);
        } catch (const std::exception& e) {
            log_error(translate_replacing("Session file '" + path.string() + "' could not be closed: " + e.what()),
                      logger_name);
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
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
        impl_->identifier_entry = impl_->append(ChunkKind::identifier, bytes);
    }
    set_queue_performance(settings.block_when_full, settings.soft_limit, settings.hard_limit, settings.max_wait);
    const common::thread_role role = exporter_role();
    impl_->writer = std::jthread([impl = impl_.get(), role] { impl->run_writer(role); });
    impl_->encoder = std::jthread([impl = impl_.get(), role] { impl->run_encoder(role); });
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
    case ReadType::all_frames: return impl_->slots.size();
    case ReadType::stored_frames: return impl_->slots.stored();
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
    const std::uint64_t count = type == ReadType::all_frames ? impl_->slots.size() : impl_->slots.stored();
    if (index >= count) {
        log_warning(translate("Index exceeds number of frames."), logger_name);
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
    if (index >= refs.size()) {
        log_warning(translate("Index exceeds number of references."), logger_name);
        return {nullptr, ref_type};
    }
    if (ref_type == RefType::any) {
        return {impl_->decode_reference(refs[index]), refs[index].info.type};
    }
    std::uint64_t seen = 0;
    for (const Impl::Reference& ref : refs) {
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
        log_error(translate_replacing("Session file identifier is unreadable: " + e.pretty()), logger_name);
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
    detail::PayloadReader in(payload);
    const std::uint32_t type = in.u32();
    const std::uint32_t rows = in.u32();
    const std::uint32_t cols = in.u32();
    const std::uint32_t channels = in.u32();
    if (rows != thumbnail_side || cols != thumbnail_side || channels != 3) {
        throw common::exception_corrupted_data(translate("Thumbnail unkown size"), 1);
    }
    if (type != detail::thumbnail_bgr8) {
        // No pixels this reader understands: an all-black image would pass for the thumbnail.
        throw common::exception_corrupted_data(translate("Unkown thumbnail type"), 1);
    }
    std::copy(in.rest().begin(), in.rest().end(), impl_->thumbnail_buffer.begin());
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
    const auto payload = detail::encode_meta(header);
    std::scoped_lock lock(impl_->mutex);
    impl_->append(ChunkKind::meta, payload);
    impl_->header = header;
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
            impl_->calibration_entry = impl_->append(ChunkKind::calibration, detail::encode_calibration(*calib));
            impl_->calibration.reset();  // read from the file when asked for, as a reader sees it
        }
    }
    const std::uint64_t sequence_no = measurement->get_sequenceNo();
    if (!impl_->enqueue(std::move(measurement))) {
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
    const auto payload = detail::encode_reference(*reference, type);
    std::scoped_lock lock(impl_->mutex);
    if (auto index = known()) {
        return *index;  // another thread stored it meanwhile
    }
    const std::size_t entry = impl_->append(ChunkKind::reference, payload);
    impl_->references.push_back(
        Impl::Reference{detail::ReferenceInfo{type, reference->getName(), reference->get_capture_timestamp()}, entry});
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
    // The hard limit bounds the queue; a soft limit above it would never slow a producer down.
    const auto hard = static_cast<std::size_t>(std::min<std::uint64_t>(hard_limit, SIZE_MAX));
    {
        std::scoped_lock lock(impl_->mutex);
        impl_->limits = Impl::Limits{static_cast<std::size_t>(std::min<std::uint64_t>(soft_limit, hard)),
                                     std::max(max_wait, std::chrono::milliseconds(0))};
    }
    impl_->queue.set_limits(hard, full_policy_of(block_when_full));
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
    std::unique_lock lock(impl_->mutex);
    // Everything accepted before this call is stored or lost; later measurements may go on meanwhile.
    const std::uint64_t target = impl_->next_ticket;
    impl_->progress.wait(lock, [&] {
        return impl_->writer_failure || impl_->outstanding.empty() || *impl_->outstanding.begin() >= target;
    });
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

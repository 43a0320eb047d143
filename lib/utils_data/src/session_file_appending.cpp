/*
 * Appends chunks to a session file, commits its index and closes it. Frames encoded by the
 * pipeline arrive in store_frame, while commit and close_file add dropped runs, a thumbnail, the
 * closing dictionary and the index. The writers work under the mutex and a Turn; write_chunk lets
 * the mutex go during the file write, and the Turn alone then keeps other writers out.
 * start_writing must come before close_file, which reads the pipeline it creates.
 */
#include "session_file_impl.hpp"

#include <array>
#include <chrono>
#include <ctime>
#include <random>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/version.hpp>
#include <halvex/data/measurement.hpp>

namespace halvex::data {
namespace {

using detail::ChunkKind;

const std::string logger_name = "vurex_libs";

// Four 32-bit words of eight hex digits give 32 characters. The top four bits go first and leading
// zeros stay, so a word of 0x2a becomes 0000002a.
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

}  // namespace

SessionFile::Impl::Turn::Turn(Impl& impl, std::unique_lock<std::mutex>& lock) : impl_(impl)
{
    // Turns count from 0, so the first writer goes straight on. With turns_done at 1, a writer
    // that draws 3 waits until turns 1 and 2 have ended.
    const std::uint64_t mine = impl.turns_drawn++;
    impl.turn_ended.wait(lock, [&] { return impl.turns_done == mine; });
}

SessionFile::Impl::Turn::~Turn()
{
    ++impl_.turns_done;
    // Waking a single waiter could pick one whose number has not come up and leave the next writer
    // asleep.
    impl_.turn_ended.notify_all();
}

// The identifier first, then the threads that store what is written.
void SessionFile::Impl::start_writing(const detail::WriteLimits& limits, const common::thread_role& role)
{
    {
        std::unique_lock lock(mutex);
        const Turn turn(*this, lock);
        const std::string id = random_identifier();
        identifier_entry = write_chunk(lock, ChunkKind::identifier,
                                       {std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size())});
    }
    pipeline = std::make_unique<detail::SessionWritePipeline>(
        limits, [](const Measurement& m) { return detail::encode_frame(m, m.get_sequenceNo()); },
        [this](const detail::EncodedFrame& frame) { store_frame(frame); }, role);
}

std::size_t SessionFile::Impl::write_chunk(std::unique_lock<std::mutex>& lock, ChunkKind kind,
                                           std::initializer_list<std::span<const std::uint8_t>> parts,
                                           std::optional<std::uint32_t> crc)
{
    std::uint64_t length = 0;
    for (const auto& part : parts) {
        length += part.size();
    }
    if (!crc) {
        // The checksum needs only the caller's parts, so readers may have the mutex meanwhile.
        // Each part is seeded with the sum so far, which covers them as one sequence.
        lock.unlock();
        crc = 0;
        for (const auto& part : parts) {
            crc = detail::crc32(part, *crc);
        }
        lock.lock();
    }
    const detail::IndexEntry entry = container.reserve(kind, length, *crc);
    const std::size_t number = container.entries().size() - 1;
    lock.unlock();
    try {
        container.write_reserved(entry, parts);
    } catch (...) {
        // Locked again before the rethrow: the container is shared, and the caller's Turn changes
        // turns_done while unwinding.
        lock.lock();
        container.unreserve(entry);
        throw;
    }
    lock.lock();
    return number;
}

// The writer thread's store: the frame joins the lists only once its bytes are written.
void SessionFile::Impl::store_frame(const detail::EncodedFrame& frame)
{
    std::unique_lock lock(mutex);
    // Declared after the lock, so it is destroyed first and the turn ends with the mutex still
    // held.
    const Turn turn(*this, lock);
    // These are the parts encode_frame summed, in the same order, so its checksum is passed on and
    // not computed again.
    const std::size_t entry = write_chunk(lock, ChunkKind::frame,
                                          {frame.prefix, frame.measurement.head, frame.measurement.body()}, frame.crc);
    slots.add_frame(frame.sequence_no, entry);
}

void SessionFile::Impl::commit(std::unique_lock<std::mutex>& lock)
{
    const Turn turn(*this, lock);
    record_missing(lock);
    if (pending_thumbnail) {
        // Taken out first: a thumbnail set while this one is written must not replace the bytes being written.
        std::vector<std::uint8_t> thumbnail = std::move(*pending_thumbnail);
        pending_thumbnail.reset();
        try {
            thumbnail_entry = write_chunk(lock, ChunkKind::thumbnail, {thumbnail});
        } catch (...) {
            // A thumbnail set while the lock was released is newer and stays; otherwise the
            // unwritten one goes back for the next commit.
            if (!pending_thumbnail) {
                pending_thumbnail = std::move(thumbnail);
            }
            throw;
        }
    }
    if (!container.dirty()) {
        return;
    }
    // Prepared under the lock, then written from this local value without it. finish_commit is
    // reached only when the write succeeded.
    const auto index = container.prepare_commit();
    lock.unlock();
    try {
        container.write_commit(index);
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    container.finish_commit(index);
}

// Every number between the lowest and highest written that has neither a stored frame nor a dropped slot was
// refused, lost, or has not come yet. The caller holds the turn, so no frame joins the slots meanwhile.
void SessionFile::Impl::record_missing(std::unique_lock<std::mutex>& lock)
{
    if (!numbers) {
        return;
    }
    for (const detail::DroppedRun& run : slots.missing(numbers->first, numbers->second)) {
        // A run joins the slots after its chunk is written, so when a write throws, the runs not
        // yet stored are found again by the next commit.
        write_chunk(lock, ChunkKind::dropped, {detail::encode_dropped(run)});
        slots.add_dropped(run);
    }
}

// Runs once the pipeline has ended.
void SessionFile::Impl::close_file() noexcept
{
    try {
        const std::uint64_t dropped = pipeline->dropped();  // final: the pipeline has ended
        std::unique_lock lock(mutex);
        {
            // The scope ends this turn before commit draws its own; otherwise commit would wait
            // forever for a number that cannot come up.
            const Turn turn(*this, lock);
            // Done before the dictionary is filled, so that frame_slots includes the numbers that
            // never came.
            record_missing(lock);
            detail::PayloadWriter dictionary;
            const std::array<std::pair<std::string, std::string>, 6> pairs{{
                {"creator", common::version::build_description()},
                {"closed_utc", utc_now()},
                {"frame_slots", std::to_string(slots.size())},
                {"stored_frames", std::to_string(slots.stored())},
                {"references", std::to_string(references.size())},
                {"dropped_measurements", std::to_string(dropped)},
            }};
            dictionary.u32(static_cast<std::uint32_t>(pairs.size()));
            for (const auto& [key, value] : pairs) {
                dictionary.text(key);
                dictionary.text(value);
            }
            write_chunk(lock, ChunkKind::dictionary, {dictionary.bytes()});
        }
        commit(lock);
        const std::uint64_t slot_count = slots.size();
        const std::size_t reference_count = references.size();
        lock.unlock();
        log_info(wformat(translate("Session file '{1}' written: {2} frame slots, {3} references.")) %
                     to_wstr_replacing(path.string()) % slot_count % reference_count,
                 logger_name);
    } catch (const std::exception& e) {
        log_error(translate_replacing("Session file '" + path.string() + "' could not be closed: " + e.what()),
                  logger_name);
    }
}

}  // namespace halvex::data

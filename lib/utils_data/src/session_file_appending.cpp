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

// The identifier first, then the threads that store what is written.
void SessionFile::Impl::start_writing(const detail::WriteLimits& limits, const common::thread_role& role)
{
    {
        std::scoped_lock lock(mutex);
        const std::string id = random_identifier();
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
        identifier_entry = append(ChunkKind::identifier, bytes);
    }
    pipeline = std::make_unique<detail::SessionWritePipeline>(
        limits, [](const Measurement& m) { return detail::encode_frame(m, m.get_sequenceNo()); },
        [this](const detail::EncodedFrame& frame) {
            std::scoped_lock lock(mutex);
            append_frame(frame);
        },
        role);
}

// Appending: the lists are filled from the values just encoded, not read back. Run under `mutex`.
std::size_t SessionFile::Impl::append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    container.append(kind, parts);
    return container.entries().size() - 1;
}

void SessionFile::Impl::append_frame(const detail::EncodedFrame& frame)
{
    container.append(ChunkKind::frame, {frame.prefix, frame.measurement.head, frame.measurement.body()}, frame.crc);
    slots.add_frame(frame.sequence_no, container.entries().size() - 1);
}

// Runs under `mutex`: numbers that never came become dropped slots, then a new thumbnail, then the index.
void SessionFile::Impl::commit_locked()
{
    record_missing();
    if (pending_thumbnail) {
        thumbnail_entry = append(ChunkKind::thumbnail, *pending_thumbnail);
        pending_thumbnail.reset();
    }
    if (container.dirty()) {
        container.commit();
    }
}

// Runs under `mutex`. Every number between the lowest and highest written that has neither a stored frame nor
// a dropped slot was refused, lost, or has not come yet.
void SessionFile::Impl::record_missing()
{
    if (!numbers) {
        return;
    }
    for (const detail::DroppedRun& run : slots.missing(numbers->first, numbers->second)) {
        append(ChunkKind::dropped, detail::encode_dropped(run));
        slots.add_dropped(run);
    }
}

void SessionFile::Impl::close_file() noexcept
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
            {"dropped_measurements", std::to_string(pipeline->dropped())},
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

}  // namespace halvex::data

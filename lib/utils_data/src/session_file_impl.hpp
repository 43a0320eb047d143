#pragma once
// The state of an open SessionFile: its container, the lists catalogued from its chunks and, for a created file,
// the write pipeline. session_file.cpp catalogues and decodes; session_file_appending.cpp appends chunks, commits
// and closes.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/thread_role.hpp>
#include <halvex/data/session_file.hpp>

#include "session_chunk.hpp"
#include "session_container.hpp"
#include "session_payload.hpp"
#include "session_slots.hpp"
#include "session_thumbnail.hpp"
#include "session_write_pipeline.hpp"

namespace halvex::data {

struct SessionFile::Impl {
    struct Reference {
        detail::ReferenceInfo info;
        std::size_t entry = 0;
    };

    std::filesystem::path path;
    IOmode mode = IOmode::read;

    mutable std::mutex mutex;  // guards everything from here to the pipeline
    detail::SessionContainer container;
    SessionFileHeader header;
    detail::SessionSlots slots;
    std::vector<Reference> references;
    std::optional<std::size_t> identifier_entry;
    std::optional<std::size_t> thumbnail_entry;
    std::optional<std::size_t> calibration_entry;
    mutable std::shared_ptr<const calibfile::CalibFile> calibration;  // read once, kept
    mutable std::exception_ptr calibration_failure;                   // why it could not be read, kept as well
    mutable std::array<std::uint8_t, detail::thumbnail_bytes> thumbnail_buffer{};
    std::optional<std::vector<std::uint8_t>> pending_thumbnail;  // set, not stored yet
    std::map<const Measurement*, std::pair<std::weak_ptr<const Measurement>, std::uint64_t>> saved_refs;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> numbers;  // lowest and highest sequence number written
    // Chunks are written one at a time, in the order their writers came, each by its writer without `mutex` held;
    // a writer's turn is the number it drew.
    std::uint64_t turns_drawn = 0;
    std::uint64_t turns_done = 0;
    std::condition_variable turn_ended;
    // Created files only; last, so its threads end before the rest goes.
    std::unique_ptr<detail::SessionWritePipeline> pipeline;

    // The turn to write at the end of the file, held from construction to destruction, both under `lock`; the
    // lock is let go while waiting. So no chunk is complete after one still being written, and no index is
    // written while a chunk is.
    class Turn {
    public:
        Turn(Impl& impl, std::unique_lock<std::mutex>& lock);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Impl& impl_;
    };

    Impl(const std::filesystem::path& p, IOmode m, detail::SessionContainer c)
        : path(p), mode(m), container(std::move(c))
    {
    }

    // Reading (session_file.cpp); each runs under `mutex`.
    void catalogue(std::size_t i);
    void catalogue_chunk(std::size_t i);
    std::shared_ptr<Measurement> decode_frame(std::size_t entry_no) const;
    std::shared_ptr<Measurement> decode_reference(const Reference& ref) const;
    std::shared_ptr<const calibfile::CalibFile> load_calibration() const;

    // Writing (session_file_appending.cpp). The ones given `lock` hold it on entry and return, and let it go while
    // they write the file; readers then see the lists as they were before the chunk.
    void start_writing(const detail::WriteLimits& limits, const common::thread_role& role);
    /// Writes one chunk at the end of the file, taking its place and listing it under the lock and writing its
    /// bytes without; returns its entry number. The caller holds the turn; the parts stay valid until the return.
    std::size_t write_chunk(std::unique_lock<std::mutex>& lock, detail::ChunkKind kind,
                            std::initializer_list<std::span<const std::uint8_t>> parts,
                            std::optional<std::uint32_t> crc = std::nullopt);
    void store_frame(const detail::EncodedFrame& frame);
    /// Numbers that never came become dropped slots, then a new thumbnail, then the index; the index is written
    /// and synced without the lock.
    void commit(std::unique_lock<std::mutex>& lock);
    void record_missing(std::unique_lock<std::mutex>& lock);
    void close_file() noexcept;
};

}  // namespace halvex::data

#pragma once
// SessionContainer: the chunk file under a session file. One thread at a time (SessionFile holds its lock), but for
// the writes its contract lets run without it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "session_chunk.hpp"

namespace halvex::data::detail {

/// An open container file: the positions header, the chunks and the index. Reading checks every size and offset
/// against the bytes present; appending keeps the index in memory until `commit` writes it.
class SessionContainer {
public:
    /// Opens an existing regular file for reading and checks its index against the chunks; an entry whose chunk
    /// header does not match is left out (logged). Chunks after the index, or all complete chunks when the index
    /// is damaged, are found by walking them. Chunks of unknown kinds are skipped (unread when the index lists
    /// them). Throws exception_file_not_found, exception_filesystem or exception_corrupted_data ("Session File
    /// format unkown.").
    static SessionContainer open(const std::filesystem::path& path);
    /// Creates (or truncates) a file and writes an empty positions header. Throws exception_filesystem.
    static SessionContainer create(const std::filesystem::path& path, std::uint16_t flags);

    SessionContainer(SessionContainer&& other) noexcept;
    SessionContainer& operator=(SessionContainer&& other) noexcept;
    SessionContainer(const SessionContainer&) = delete;
    SessionContainer& operator=(const SessionContainer&) = delete;
    ~SessionContainer();

    /// Every chunk but the index, in file order.
    const std::vector<IndexEntry>& entries() const noexcept { return entries_; }
    /// Whether the file was not read as its index says: it was never flushed, its index is damaged, chunks follow
    /// its last index, or entries of the index were left out.
    bool recovered() const noexcept { return recovered_; }

    /// The payload of a chunk, checked against its checksum. Throws exception_corrupted_data.
    std::vector<std::uint8_t> read_payload(const IndexEntry& entry) const;
    /// Up to `count` bytes from the start of a payload, unchecked (the checksum needs the whole payload).
    std::vector<std::uint8_t> read_prefix(const IndexEntry& entry, std::uint64_t count) const;

    /// Appends one chunk and returns its index entry. Throws exception_filesystem.
    IndexEntry append(ChunkKind kind, std::span<const std::uint8_t> payload) { return append(kind, {payload}); }
    /// Appends one chunk whose payload is the parts one after the other, without joining them in memory.
    IndexEntry append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts);
    /// Writes the index after the last chunk, points the positions header at it and syncs the file, so everything
    /// appended so far can be read back. Throws exception_filesystem.
    void commit();
    /// Whether chunks were appended since the last commit.
    bool dirty() const noexcept { return dirty_; }

    // Appending and committing in steps, so the bytes can go to disk while others read: the first and last step
    // change the container, the middle one only writes the file. Between them nothing else may be appended or
    // committed; that keeps every chunk before the one being written complete, which crash recovery relies on.

    /// Takes the place of a chunk of `length` payload bytes at the end of the file and lists it.
    IndexEntry reserve(ChunkKind kind, std::uint64_t length, std::uint32_t crc);
    /// Writes the chunk header and then the payload (the parts one after the other, `length` bytes with the CRC
    /// given to `reserve`) at the place `reserve` gave. Throws exception_filesystem.
    void write_reserved(const IndexEntry& entry, std::initializer_list<std::span<const std::uint8_t>> parts) const;
    /// Gives back the place of the chunk last reserved, whose bytes could not be written.
    void unreserve(const IndexEntry& entry);

    /// The index of everything appended so far, to go after it.
    struct PendingIndex {
        std::uint64_t offset = 0;                                     // of the index chunk
        std::vector<std::uint8_t> chunk;                              // its header and payload
        std::array<std::uint8_t, positions_header_size> positions{};  // the positions header pointing at it
    };
    PendingIndex prepare_commit() const;
    /// Writes the index chunk, syncs, switches the positions header to it and syncs again, so a crash in between
    /// leaves the previous index valid. Throws exception_filesystem.
    void write_commit(const PendingIndex& index) const;
    /// Takes the written index as the current one.
    void finish_commit(const PendingIndex& index);

private:
    SessionContainer(int fd, std::filesystem::path path);
    void read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const;
    void write_exact(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    void sync() const;
    void load();
    std::optional<std::uint64_t> load_index();  // the end of the index chunk; empty when it is damaged
    void walk_chunks(std::uint64_t at);         // adds the complete chunks from `at` to the first damaged one
    std::uint32_t crc_of(std::uint64_t offset, std::uint64_t length) const;  // read in pieces

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;  // bytes in the file (reading) or written so far (writing)
    PositionsHeader header_;
    std::vector<IndexEntry> entries_;
    bool recovered_ = false;
    bool dirty_ = false;
};

/// Test seam: called on the writing thread once a chunk's header is written and before its payload. It may block,
/// or throw to make the write fail. None is set outside tests.
using ChunkWriteHook = void (*)(ChunkKind kind);
void set_chunk_write_hook(ChunkWriteHook hook) noexcept;

}  // namespace halvex::data::detail

#include "session_container.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/regular_file.hpp>
#include <halvex/common/translation.hpp>

#include "session_payload.hpp"

namespace halvex::data::detail {
namespace {

const std::string logger_name = "vurex_libs";
std::atomic<ChunkWriteHook> chunk_write_hook{nullptr};

[[noreturn]] void throw_format_unknown()
{
    throw common::exception_corrupted_data(translate("Session File format unkown."), 1);
}

// The index is read in pieces of this size, so an index claiming more than the file really holds (a sparse file)
// costs no memory.
constexpr std::size_t read_piece = std::size_t{1} << 20;

[[noreturn]] void throw_io(const std::string& what, const std::filesystem::path& path, int error)
{
    throw common::exception_filesystem(
        "Session file '" + path.string() + "' could not be " + what + ": " + std::strerror(error), 1);
}

}  // namespace

SessionContainer::SessionContainer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path))
{
}

SessionContainer::SessionContainer(SessionContainer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_), header_(other.header_),
      entries_(std::move(other.entries_)), recovered_(other.recovered_), dirty_(other.dirty_)
{
}

SessionContainer& SessionContainer::operator=(SessionContainer&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
        header_ = other.header_;
        entries_ = std::move(other.entries_);
        recovered_ = other.recovered_;
        dirty_ = other.dirty_;
    }
    return *this;
}

SessionContainer::~SessionContainer()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

SessionContainer SessionContainer::open(const std::filesystem::path& path)
{
    // The type is tested before the open: a device is never opened, a named pipe never waited for.
    common::file_refusal refusal = common::file_refusal::none;
    const int fd = common::open_regular_file(path, refusal);
    if (refusal == common::file_refusal::missing) {
        throw common::exception_file_not_found(translate("SessionFile file does not exists."), 1);
    }
    if (refusal == common::file_refusal::not_regular) {
        throw_format_unknown();
    }
    if (fd < 0) {
        throw_io("opened", path, errno);
    }
    SessionContainer container(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw_format_unknown();
    }
    container.size_ = static_cast<std::uint64_t>(info.st_size);
    container.load();
    return container;
}

SessionContainer SessionContainer::create(const std::filesystem::path& path, std::uint16_t flags)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw_io("created", path, errno);
    }
    SessionContainer container(fd, path);
    container.header_.flags = flags;
    const auto bytes = encode_positions_header(container.header_);
    container.write_exact(0, bytes);
    container.size_ = bytes.size();
    container.dirty_ = true;
    return container;
}

void SessionContainer::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw_io("read", path_, errno);
        }
        if (got == 0) {
            throw_integrity();  // the file ended before a chunk its index promised
        }
        done += static_cast<std::size_t>(got);
    }
}

void SessionContainer::write_exact(std::uint64_t offset, std::span<const std::uint8_t> bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw_io("written", path_, put < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
}

std::uint32_t SessionContainer::crc_of(std::uint64_t offset, std::uint64_t length) const
{
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, read_piece)));
    std::uint32_t crc = 0;
    while (length > 0) {
        const auto part = std::span(piece).first(static_cast<std::size_t>(std::min<std::uint64_t>(length, read_piece)));
        read_exact(offset, part);
        crc = crc32(part, crc);
        offset += part.size();
        length -= part.size();
    }
    return crc;
}

void SessionContainer::load()
{
    std::array<std::uint8_t, positions_header_size> head{};
    if (size_ < positions_header_size) {
        throw_format_unknown();
    }
    read_exact(0, head);
    if (!decode_positions_header(head, header_)) {
        throw_format_unknown();
    }
    if (header_.index_offset == 0) {
        // Never flushed (the writer stopped early): the complete chunks up to the first damaged one are usable.
        recovered_ = true;
        walk_chunks(positions_header_size);
        log_warning(wformat(translate("Session file '{1}' was not closed; only its complete elements are read.")) %
                        to_wstr_replacing(path_.string()),
                    logger_name);
        return;
    }
    const std::optional<std::uint64_t> index_end = load_index();
    if (!index_end) {
        // The index itself is damaged or cut off: the chunks before it are found as in a file never flushed.
        entries_.clear();
        recovered_ = true;
        walk_chunks(positions_header_size);
        log_warning(wformat(translate("Session file '{1}' has a damaged index; its complete elements are read.")) %
                        to_wstr_replacing(path_.string()),
                    logger_name);
        return;
    }
    // Chunks written after the last flush were acknowledged to their writers: a crash must not lose them.
    const std::size_t indexed = entries_.size();
    walk_chunks(*index_end);
    if (entries_.size() > indexed) {
        recovered_ = true;
        log_warning(wformat(translate("Session file '{1}' was not closed; {2} elements after its last index are "
                                      "read.")) %
                        to_wstr_replacing(path_.string()) % (entries_.size() - indexed),
                    logger_name);
    }
}

std::optional<std::uint64_t> SessionContainer::load_index()
{
    // The index chunk: its header, then a payload that must fit in the file.
    const std::uint64_t at = header_.index_offset;
    if (at < positions_header_size || at > size_ || size_ - at < chunk_header_size) {
        return std::nullopt;
    }
    std::array<std::uint8_t, chunk_header_size> raw{};
    read_exact(at, raw);
    ChunkHeader index_header;
    if (!decode_chunk_header(raw, index_header) || index_header.kind != ChunkKind::index ||
        index_header.length > size_ - at - chunk_header_size || index_header.length < 8 ||
        (index_header.length - 8) % index_entry_size != 0) {
        return std::nullopt;
    }
    const std::uint64_t payload_at = at + chunk_header_size;
    std::array<std::uint8_t, 8> count_bytes{};
    read_exact(payload_at, count_bytes);
    const std::uint64_t count = decode_index_count(count_bytes);
    if (count != (index_header.length - 8) / index_entry_size ||
        crc_of(payload_at, index_header.length) != index_header.crc) {
        return std::nullopt;
    }
    // Chunks lie in file order, before the index, and do not overlap: an index that says otherwise is damaged as a
    // whole, and the chunks are found by walking them instead. Each entry must describe the chunk header found at
    // its offset; one that does not costs that chunk only (damage there, say a zeroed block over frame headers),
    // the entries around it still hold. Entries are read in pieces and kept only once checked, so memory follows
    // the chunks present.
    std::vector<std::uint8_t> piece;
    std::vector<IndexEntry> checked;
    std::uint64_t end = positions_header_size;
    std::uint64_t next = 0;
    while (next < count) {
        const std::uint64_t part = std::min<std::uint64_t>(count - next, read_piece / index_entry_size);
        piece.resize(static_cast<std::size_t>(part * index_entry_size));
        read_exact(payload_at + 8 + next * index_entry_size, piece);
        for (std::uint64_t i = 0; i < part; ++i) {
            IndexEntry e;
            if (!decode_index_entry(std::span(piece).subspan(i * index_entry_size).first<index_entry_size>(), e) ||
                e.offset < end || e.offset > at || at - e.offset < chunk_header_size ||
                e.length > at - e.offset - chunk_header_size) {
                return std::nullopt;
            }
            end = e.offset + chunk_header_size + e.length;
            read_exact(e.offset, raw);
            ChunkHeader found;
            if (!decode_chunk_header(raw, found) || found.kind != e.kind || found.length != e.length ||
                found.crc != e.crc) {
                recovered_ = true;
                log_warning(wformat(translate("Session file '{1}': the element at offset {2} does not match its "
                                              "index entry; it is skipped.")) %
                                to_wstr_replacing(path_.string()) % e.offset,
                            logger_name);
                continue;
            }
            // A kind of a later version is skipped by its length, unread: the index vouches for where it ends.
            if (known_kind(e.kind)) {
                checked.push_back(e);
            }
        }
        next += part;
    }
    entries_ = std::move(checked);
    return payload_at + index_header.length;
}

void SessionContainer::walk_chunks(std::uint64_t at)
{
    std::array<std::uint8_t, chunk_header_size> raw{};
    while (at <= size_ && size_ - at >= chunk_header_size) {
        read_exact(at, raw);
        ChunkHeader found;
        if (!decode_chunk_header(raw, found) || found.length > size_ - at - chunk_header_size) {
            return;
        }
        // A kind of a later version is skipped by the length its checked header gives, unread: reading it to test
        // its checksum would cost its whole size (a sparse file may claim terabytes) and tell nothing it is used for.
        if (known_kind(found.kind) && found.kind != ChunkKind::index) {
            entries_.push_back(IndexEntry{found.kind, found.crc, at, found.length});
        }
        at += chunk_header_size + found.length;
    }
}

std::vector<std::uint8_t> SessionContainer::read_payload(const IndexEntry& entry) const
{
    if (entry.length > max_payload_size(entry.kind)) {
        throw common::exception_corrupted_data(
            to_wmsg("Session file element at offset " + std::to_string(entry.offset) + " is damaged."), 1);
    }
    std::vector<std::uint8_t> payload(entry.length);
    read_exact(entry.offset + chunk_header_size, payload);
    if (crc32(payload) != entry.crc) {
        throw common::exception_corrupted_data(
            to_wmsg("Session file element at offset " + std::to_string(entry.offset) + " is damaged."), 1);
    }
    return payload;
}

std::vector<std::uint8_t> SessionContainer::read_prefix(const IndexEntry& entry, std::uint64_t count) const
{
    std::vector<std::uint8_t> payload(std::min(count, entry.length));
    read_exact(entry.offset + chunk_header_size, payload);
    return payload;
}

IndexEntry SessionContainer::append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    for (const auto& part : parts) {
        crc = crc32(part, crc);
        length += part.size();
    }
    const IndexEntry entry = reserve(kind, length, crc);
    try {
        write_reserved(entry, parts);
    } catch (...) {
        unreserve(entry);
        throw;
    }
    return entry;
}

IndexEntry SessionContainer::reserve(ChunkKind kind, std::uint64_t length, std::uint32_t crc)
{
    const IndexEntry entry{kind, crc, size_, length};
    size_ += chunk_header_size + length;
    entries_.push_back(entry);
    dirty_ = true;
    return entry;
}

void SessionContainer::write_reserved(const IndexEntry& entry,
                                      std::initializer_list<std::span<const std::uint8_t>> parts) const
{
    write_exact(entry.offset, encode_chunk_header(ChunkHeader{entry.kind, entry.length, entry.crc}));
    if (const ChunkWriteHook hook = chunk_write_hook.load()) {
        hook(entry.kind);
    }
    std::uint64_t at = entry.offset + chunk_header_size;
    for (const auto& part : parts) {
        write_exact(at, part);
        at += part.size();
    }
}

void SessionContainer::unreserve(const IndexEntry& entry)
{
    // Nothing was appended after it, so its place is the end again; a later chunk overwrites what it left.
    entries_.pop_back();
    size_ = entry.offset;
}

void SessionContainer::commit()
{
    const PendingIndex index = prepare_commit();
    write_commit(index);
    finish_commit(index);
}

SessionContainer::PendingIndex SessionContainer::prepare_commit() const
{
    // The new index goes after everything else.
    const std::vector<std::uint8_t> payload = encode_index(entries_);
    PendingIndex index;
    index.offset = size_;
    const auto head = encode_chunk_header(ChunkHeader{ChunkKind::index, payload.size(), crc32(payload)});
    index.chunk.reserve(head.size() + payload.size());
    index.chunk.insert(index.chunk.end(), head.begin(), head.end());
    index.chunk.insert(index.chunk.end(), payload.begin(), payload.end());
    PositionsHeader positions = header_;
    positions.index_offset = index.offset;
    index.positions = encode_positions_header(positions);
    return index;
}

void SessionContainer::write_commit(const PendingIndex& index) const
{
    // The header is switched to the new index only once it is on disk, so a crash in between leaves the previous
    // index valid.
    write_exact(index.offset, index.chunk);
    sync();
    write_exact(0, index.positions);
    sync();
}

void SessionContainer::finish_commit(const PendingIndex& index)
{
    size_ = index.offset + index.chunk.size();
    header_.index_offset = index.offset;
    dirty_ = false;
}

void SessionContainer::sync() const
{
    if (::fdatasync(fd_) != 0) {
        throw_io("flushed", path_, errno);
    }
}

void set_chunk_write_hook(ChunkWriteHook hook) noexcept
{
    chunk_write_hook.store(hook);
}

}  // namespace halvex::data::detail

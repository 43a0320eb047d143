#include "session_container.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data::detail {
namespace {

const std::string logger_name = "vurex_libs";

[[noreturn]] void throw_format_unknown()
{
    throw common::exception_corrupted_data(translate("Session File format unkown."), 1);
}

[[noreturn]] void throw_integrity()
{
    throw common::exception_corrupted_data(
        translate("Integrity check failed. Index does not match actual elements."), 1);
}

[[noreturn]] void throw_io(const std::string& what, const std::filesystem::path& path, int error)
{
    throw common::exception_filesystem(
        "Session file '" + path.string() + "' could not be " + what + ": " + std::strerror(error), 1);
}

}  // namespace

SessionContainer::SessionContainer(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

SessionContainer::SessionContainer(SessionContainer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      header_(other.header_),
      entries_(std::move(other.entries_)),
      recovered_(other.recovered_),
      dirty_(other.dirty_)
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
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw common::exception_file_not_found(translate("SessionFile file does not exists."), 1);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

void SessionContainer::write_exact(std::uint64_t offset, std::span<const std::uint8_t> bytes)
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
        walk_chunks();
        log_warning(wformat(translate("Session file '{1}' was not closed; only its complete elements are read.")) %
                        to_wstr_replacing(path_.string()),
                    logger_name);
        return;
    }
    // The index chunk: its header, then a payload that must fit in the file.
    const std::uint64_t at = header_.index_offset;
    if (at < positions_header_size || at > size_ || size_ - at < chunk_header_size) {
        throw_integrity();
    }
    std::array<std::uint8_t, chunk_header_size> raw{};
    read_exact(at, raw);
    ChunkHeader index_header;
    if (!decode_chunk_header(raw, index_header) || index_header.kind != ChunkKind::index ||
        index_header.length > size_ - at - chunk_header_size) {
        throw_integrity();
    }
    std::vector<std::uint8_t> payload(index_header.length);
    read_exact(at + chunk_header_size, payload);
    if (crc32(payload) != index_header.crc || !decode_index(payload, entries_)) {
        throw_integrity();
    }
    // Every entry must describe the chunk found at its offset; chunks lie in file order, before the index, and do
    // not overlap.
    std::uint64_t end = positions_header_size;
    for (const IndexEntry& e : entries_) {
        if (e.offset < end || e.offset > at || at - e.offset < chunk_header_size ||
            e.length > at - e.offset - chunk_header_size) {
            throw_integrity();
        }
        read_exact(e.offset, raw);
        ChunkHeader found;
        if (!decode_chunk_header(raw, found) || found.kind != e.kind || found.length != e.length ||
            found.crc != e.crc) {
            throw_integrity();
        }
        end = e.offset + chunk_header_size + e.length;
    }
}

void SessionContainer::walk_chunks()
{
    std::uint64_t at = positions_header_size;
    std::array<std::uint8_t, chunk_header_size> raw{};
    while (size_ - at >= chunk_header_size) {
        read_exact(at, raw);
        ChunkHeader found;
        if (!decode_chunk_header(raw, found) || found.length > size_ - at - chunk_header_size) {
            return;
        }
        if (found.kind != ChunkKind::index) {
            entries_.push_back(IndexEntry{found.kind, found.crc, at, found.length});
        }
        at += chunk_header_size + found.length;
    }
}

std::vector<std::uint8_t> SessionContainer::read_payload(const IndexEntry& entry) const
{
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
    for (const auto& part : parts) {
        crc = crc32(part, crc);
    }
    return append(kind, parts, crc);
}

IndexEntry SessionContainer::append(ChunkKind kind, std::initializer_list<std::span<const std::uint8_t>> parts,
                                    std::uint32_t crc)
{
    ChunkHeader header{kind, 0, crc};
    for (const auto& part : parts) {
        header.length += part.size();
    }
    const auto head = encode_chunk_header(header);
    write_exact(size_, head);
    std::uint64_t at = size_ + head.size();
    for (const auto& part : parts) {
        write_exact(at, part);
        at += part.size();
    }
    const IndexEntry entry{kind, header.crc, size_, header.length};
    size_ = at;
    entries_.push_back(entry);
    dirty_ = true;
    return entry;
}

void SessionContainer::commit()
{
    // The new index goes after everything else; the header is switched to it only once it is on disk, so a crash
    // in between leaves the previous index valid.
    const std::vector<std::uint8_t> payload = encode_index(entries_);
    const ChunkHeader header{ChunkKind::index, payload.size(), crc32(payload)};
    const std::uint64_t at = size_;
    write_exact(at, encode_chunk_header(header));
    write_exact(at + chunk_header_size, payload);
    size_ += chunk_header_size + payload.size();
    if (::fdatasync(fd_) != 0) {
        throw_io("flushed", path_, errno);
    }
    header_.index_offset = at;
    write_exact(0, encode_positions_header(header_));
    if (::fdatasync(fd_) != 0) {
        throw_io("flushed", path_, errno);
    }
    dirty_ = false;
}

}  // namespace halvex::data::detail

#pragma once
// Private parts of the measurement file shared by its writer and reader.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>

namespace halvex::data {

/// The measurement's private members for the file's writer and reader.
struct MeasurementFileAccess {
    /// Builds the root record into `builder` (finished, with its identifier). Side files of `fragmented` items are
    /// written into `folder`; their paths are appended to `side_files` as they are written.
    static void build(const Measurement& measurement, flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                      const std::string& folder, const std::string& name, std::vector<std::string>& side_files);
    /// The side-file names that the measurement file at `path` records, in record order. Throws as loading the
    /// file does when it is missing or damaged.
    static std::vector<std::string> side_file_names(const std::string& path);
    /// Fills `measurement` from a file's bytes. When `owner` keeps `bytes` alive, large buffers may share them.
    static void decode(Measurement& measurement, const std::uint8_t* bytes, std::size_t size, const std::string& folder,
                       bool load_images, std::shared_ptr<const void> owner);
};

namespace measurement_file::detail {
/// The fixed header of a record of `stored` bytes.
std::array<std::uint8_t, header_size> header(std::size_t stored, bool compress);
/// The header and the snappy-compressed `record` in one block of the large-buffer cache, ready to be written.
class CompressedFile {
public:
    CompressedFile(const std::uint8_t* record, std::size_t size);
    ~CompressedFile();
    CompressedFile(CompressedFile&& other) noexcept;
    CompressedFile& operator=(CompressedFile&& other) noexcept;
    std::span<const std::uint8_t> bytes() const noexcept { return {block_, size_}; }

private:
    std::uint8_t* block_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

/// The header and the (possibly compressed) record of `record`, ready to be written.
std::vector<std::uint8_t> frame_record(const std::uint8_t* record, std::size_t size, bool compress);

/// A measurement file in two parts, for writing without joining them: the header, and the record still in the
/// builder's memory (which goes back to the large-buffer cache when this is destroyed) or compressed.
struct EncodedFile {
    std::array<std::uint8_t, header_size> head{};
    flatbuffers::DetachedBuffer record;
    std::optional<CompressedFile> compressed;  // when compression is on: the whole file, used instead of `record`
    std::span<const std::uint8_t> body() const noexcept
    {
        return compressed ? compressed->bytes().subspan(header_size)
                          : std::span<const std::uint8_t>(record.data(), record.size());
    }
};
/// `encode` without copying the record into one vector: the same bytes as header followed by body.
EncodedFile encode_parts(const Measurement& measurement, const std::string& name);
}  // namespace measurement_file::detail

}  // namespace halvex::data

// Writing measurement files: the root record, the fixed header, optional compression, and the safe save.
#include <halvex/data/measurement_file.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include <snappy.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/plain_file_name.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/data/types/product_data.hpp>

#include "large_buffer.hpp"
#include "measurement_file_format.hpp"
#include "measurement_records.hpp"
#include "side_file_batch.hpp"

namespace halvex::data {
namespace {

const std::string logger_name = "vurex_libs";
std::atomic<bool> compression_enabled{false};

// The length of the valid UTF-8 sequence of a character from U+00A0 up at the start of `text`, or 0. Control
// characters (C1 among them), malformed and overlong sequences and surrogates give 0.
std::size_t letter_sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
        return (lead > 0xC2 || byte(1) >= 0xA0) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool beyond = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || beyond ? 0 : 4;
    }
    return 0;
}

// A name as part of a plain file name: ASCII letters, digits, '-' and '.' and the characters of other scripts stay
// as they are; every other byte (separators, controls, '_', malformed UTF-8) becomes '_' and two hexadecimal
// digits. So an escaped name never holds "__" nor anything a file system refuses.
std::string escaped_name(std::string_view name)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    while (!name.empty()) {
        const char c = name.front();
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.';
        std::size_t taken = plain ? 1 : letter_sequence(name);
        if (taken > 0) {
            out.append(name.substr(0, taken));
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += {'_', digits[byte >> 4], digits[byte & 0xf]};
            taken = 1;
        }
        name.remove_prefix(taken);
    }
    return out;
}

// Longest escaped measurement and item names kept whole in a side-file name; longer ones are cut and marked with a
// hash. With the number and the save's token the name stays far below the 255 bytes of a file name, so every name
// that saves unfragmented also saves fragmented.
constexpr std::size_t max_side_stem = 160;

std::string hex(std::uint64_t value, int digits)
{
    static constexpr char symbols[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        out[static_cast<std::size_t>(i)] = symbols[value & 0xf];
    }
    return out;
}

// FNV-1a: only a short mark telling cut names apart, no security.
std::uint64_t name_hash(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// A token of its own for every save, so that a save never writes over the side files the previous record still
// names: the new record's rename alone switches from the old files to the new.
std::string save_token()
{
    std::random_device device;
    return hex((std::uint64_t{device()} << 32) | device(), 12);
}

// Side-file names: measurement name, item name, a running number and the save's token. The escaped names never
// hold "__", so each side file belongs to one measurement, one item and one save.
std::string side_file_name(const std::string& measurement_name, const std::string& item, std::size_t number,
                           const std::string& token)
{
    std::string stem = escaped_name(measurement_name) + "__" + escaped_name(item);
    if (stem.size() > max_side_stem) {
        const std::uint64_t hash = name_hash(stem);
        std::size_t cut = max_side_stem - 17;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a character
        }
        stem = stem.substr(0, cut) + "_" + hex(hash, 16);
    }
    return stem + "__" + std::to_string(number) + "_" + token;
}

std::uint64_t estimated_size(const Measurement& measurement)
{
    std::uint64_t bytes = 64 * 1024;
    for (const auto& [name, elements] : measurement.getData()) {
        for (const auto& element : elements) {
            if (const auto* buffer = dynamic_cast<const IGenericData*>(element.get())) {
                bytes += *buffer ? buffer->totalBytes() + 64 : 64;
            } else if (const auto* proc = dynamic_cast<const IProcData*>(element.get())) {
                const Cube* cube = proc->get_const_cube();
                bytes += cube != nullptr ? cube->data()->totalBytes() + 4 * cube->wavelengths_nm()->size() + 64 : 64;
            } else {
                bytes += 256;
            }
        }
    }
    return std::min<std::uint64_t>(bytes, FLATBUFFERS_MAX_BUFFER_SIZE);
}

void put_le(std::uint8_t* target, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        target[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

flatbuffers::Offset<fb::TimePoint> time_record(flatbuffers::FlatBufferBuilder& builder,
                                               const std::optional<Measurement::time_point>& time)
{
    return time ? fb::CreateTimePoint(builder, detail::to_ns(*time)) : flatbuffers::Offset<fb::TimePoint>();
}

// Writes all of `bytes` to `file`; false when the system refuses.
bool write_all(std::FILE* file, const std::uint8_t* bytes, std::size_t size)
{
    return std::fwrite(bytes, 1, size, file) == size;
}

}  // namespace

void MeasurementFileAccess::build(const Measurement& m, flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                  const std::string& folder, const std::string& name,
                                  std::vector<std::string>& side_files)
{
    std::vector<flatbuffers::Offset<fb::NamedItem>> items;
    std::size_t side_number = 0;
    const std::string token = fragmented ? save_token() : std::string();
    for (const auto& [item_name, elements] : m.data_) {
        std::vector<flatbuffers::Offset<fb::DataVectorElement>> records;
        std::vector<std::uint8_t> types;
        std::vector<std::uint8_t> layouts;
        for (const auto& element : elements) {
            if (element->getDataPersistancy() == Transient) {
                continue;
            }
            const auto* buffer = dynamic_cast<const IGenericData*>(element.get());
            const auto* proc = dynamic_cast<const IProcData*>(element.get());
            const bool bulk = (buffer != nullptr && *buffer && !buffer->get_forceNoFragment()) ||
                              (proc != nullptr && proc->get_const_cube() != nullptr);
            const std::string side_name = side_file_name(name, item_name, side_number, token);
            if (fragmented && bulk) {
                ++side_number;
                side_files.push_back((std::filesystem::path(folder) / (side_name + ".tiff")).string());
            }
            records.push_back(element->write(builder, fragmented, side_name, folder));
            types.push_back(buffer != nullptr && *buffer ? static_cast<std::uint8_t>(detail::element_type_of(*buffer))
                                                         : std::uint8_t{0});
            layouts.push_back(buffer != nullptr && *buffer ? static_cast<std::uint8_t>(buffer->getMemoryLayout())
                                                           : std::uint8_t{0});
        }
        if (records.empty()) {
            continue;
        }
        const auto name_offset = builder.CreateString(item_name);
        const auto records_offset = builder.CreateVector(records);
        const auto types_offset = builder.CreateVector(types);
        const auto layouts_offset = builder.CreateVector(layouts);
        items.push_back(fb::CreateNamedItem(builder, name_offset, records_offset, types_offset, layouts_offset));
    }
    const auto items_offset = builder.CreateVector(items);

    const auto text = [&](const std::string& value) { return builder.CreateString(value); };
    const auto version = m.assembly_data_ ? text(m.assembly_data_->version())
                                          : flatbuffers::Offset<flatbuffers::String>();
    const auto architecture = m.assembly_data_ ? text(m.assembly_data_->architecture())
                                               : flatbuffers::Offset<flatbuffers::String>();
    const auto platform = m.assembly_data_ ? text(m.assembly_data_->platform())
                                           : flatbuffers::Offset<flatbuffers::String>();
    const auto product_name = m.product_data_ ? text(m.product_data_->display_name())
                                              : flatbuffers::Offset<flatbuffers::String>();
    const auto serial = m.product_data_ ? text(m.product_data_->serial_number())
                                        : flatbuffers::Offset<flatbuffers::String>();
    const auto unique_factory = text(m.unique_factory_filename_);
    flatbuffers::Offset<flatbuffers::String> calibration, calibration_id, delta;
    if (m.calib_file_) {
        calibration = text(m.calib_file_->stored_calibration);
        calibration_id = text(m.calib_file_->unique_id);
        if (m.calib_file_->stored_delta) {
            delta = text(*m.calib_file_->stored_delta);
        }
    }
    const auto radiometric = time_record(builder, m.radiometric_date_);
    const auto dark = time_record(builder, m.dark_date_);
    const auto reflectance = time_record(builder, m.reflectance_date_);
    const auto path_ff = text(m.path_ff_);
    const auto comment = text(m.comment_);
    const auto session_name = text(m.session_name_);
    std::vector<std::uint16_t> capability_codes;
    for (const auto capability : m.capabilities_) {
        capability_codes.push_back(static_cast<std::uint16_t>(capability));
    }
    const auto capabilities = builder.CreateVector(capability_codes);

    fb::MeasurementBuilder root(builder);
    root.add_integration_time_ms(m.integration_time_ms_);
    root.add_version(version);
    root.add_architecture(architecture);
    root.add_platform(platform);
    root.add_product_name(product_name);
    root.add_serial_number(serial);
    root.add_capture_time_ns(detail::to_ns(m.capture_time_));
    root.add_factory_calibration_date_ns(detail::to_ns(m.factory_calibration_date_));
    root.add_unique_factory_filename(unique_factory);
    root.add_stored_calibration(calibration);
    root.add_calibration_id(calibration_id);
    root.add_stored_delta(delta);
    root.add_radiometric_calibration_date(radiometric);
    root.add_dark_calibration_date(dark);
    root.add_reflectance_calibration_date(reflectance);
    root.add_path_ff(path_ff);
    root.add_comment(comment);
    root.add_session_name(session_name);
    root.add_sequence_no(m.sequence_no_);
    root.add_video_no(m.video_no_);
    root.add_num_avg(m.num_avg_);
    root.add_frame_id(m.frame_id_);
    root.add_capabilities(capabilities);
    root.add_flag(m.flag_);
    root.add_operating_mode(static_cast<std::uint8_t>(m.operating_mode_));
    if (m.fps_) {
        root.add_fps(*m.fps_);
    }
    if (m.distance_) {
        root.add_distance(*m.distance_);
    }
    root.add_capture_mode_orig(
        static_cast<std::uint8_t>(m.get_Mode() != CaptureMode::Preview ? m.get_Mode() : m.mode_orig_));
    root.add_items(items_offset);
    fb::FinishMeasurementBuffer(builder, root.Finish());
}

namespace measurement_file {

void set_compression(bool enabled) noexcept
{
    compression_enabled.store(enabled, std::memory_order_relaxed);
}

bool compression() noexcept
{
    return compression_enabled.load(std::memory_order_relaxed);
}

namespace detail {

std::array<std::uint8_t, header_size> header(std::size_t stored, bool compress)
{
    std::array<std::uint8_t, header_size> bytes{};
    std::memcpy(bytes.data(), magic, 4);
    put_le(bytes.data() + 4, format_version, 2);
    put_le(bytes.data() + 6, compress ? flag_snappy : 0, 2);
    put_le(bytes.data() + 8, stored, 8);
    return bytes;
}

CompressedFile::CompressedFile(const std::uint8_t* record, std::size_t size)
    : capacity_(header_size + snappy::MaxCompressedLength(size))
{
    // A block of the large-buffer cache: reused pages, not zero-filled, though only part of it is used.
    block_ = data::detail::LargeBufferAllocator().allocate(capacity_);
    std::size_t stored = 0;
    snappy::RawCompress(reinterpret_cast<const char*>(record), size, reinterpret_cast<char*>(block_ + header_size),
                        &stored);
    const auto head = header(stored, true);
    std::memcpy(block_, head.data(), head.size());
    size_ = header_size + stored;
}

CompressedFile::~CompressedFile()
{
    if (block_ != nullptr) {
        data::detail::LargeBufferAllocator().deallocate(block_, capacity_);
    }
}

CompressedFile::CompressedFile(CompressedFile&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0))
{
}

CompressedFile& CompressedFile::operator=(CompressedFile&& other) noexcept
{
    std::swap(block_, other.block_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
    return *this;
}

std::vector<std::uint8_t> frame_record(const std::uint8_t* record, std::size_t size, bool compress)
{
    if (compress) {
        const CompressedFile file(record, size);
        return std::vector<std::uint8_t>(file.bytes().begin(), file.bytes().end());
    }
    std::vector<std::uint8_t> file;
    file.reserve(header_size + size);  // filled by the copies only, never zeroed first
    const auto head = header(size, false);
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), record, record + size);
    return file;
}

}  // namespace detail

namespace detail {

EncodedFile encode_parts(const Measurement& measurement, const std::string& name)
{
    // Stateless: the blocks it hands out go back to the shared cache, whoever frees them.
    static data::detail::LargeBufferAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(static_cast<std::size_t>(estimated_size(measurement)), &allocator);
    std::vector<std::string> side_files;
    MeasurementFileAccess::build(measurement, builder, false, std::string(), name, side_files);
    EncodedFile file;
    if (compression()) {
        // Kept in its cache block: the compressed bytes are written from there, not copied once more.
        const auto& compressed = file.compressed.emplace(builder.GetBufferPointer(), builder.GetSize());
        std::copy_n(compressed.bytes().begin(), header_size, file.head.begin());
        return file;
    }
    file.head = header(builder.GetSize(), false);
    file.record = builder.Release();
    return file;
}

}  // namespace detail

std::vector<std::uint8_t> encode(const Measurement& measurement, bool fragmented, const std::string& folder,
                                 const std::string& name)
{
    data::detail::LargeBufferAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(static_cast<std::size_t>(estimated_size(measurement)), &allocator);
    std::vector<std::string> side_files;
    MeasurementFileAccess::build(measurement, builder, fragmented, folder, name, side_files);
    return detail::frame_record(builder.GetBufferPointer(), builder.GetSize(), compression());
}

}  // namespace measurement_file

namespace {

// The side files the record at `target` names, to be removed once a new record has replaced it. A record that
// cannot be read names none: its files are left as they are.
std::vector<std::string> previous_side_files(const std::filesystem::path& target)
{
    try {
        std::vector<std::string> paths;
        for (const std::string& name : MeasurementFileAccess::side_file_names(target.string())) {
            // Only plain names inside the folder, as a reader would follow them.
            if (is_plain_file_name(name)) {
                paths.push_back((target.parent_path() / (name + ".tiff")).string());
            }
        }
        return paths;
    } catch (const std::exception& error) {
        log_debug("The side files of '" + target.string() + "' are left in place: " + error.what());
        return {};
    }
}

[[noreturn]] void throw_not_written(const std::filesystem::path& target)
{
    throw common::exception_filesystem(
        translate_replacing("Could not write measurement file '" + target.string() + "'."), 1);
}

}  // namespace

bool Measurement::save(bool fragmented, bool overwrite) const
{
    const std::filesystem::path folder(path_);
    if (!path_.empty()) {
        // A folder that cannot be made (a file in its place, no permission) is a clear failure, not a stray
        // library exception.
        std::error_code made;
        if (!std::filesystem::exists(folder, made)) {
            std::filesystem::create_directories(folder, made);
        }
        if (made && !std::filesystem::is_directory(folder)) {
            throw common::exception_filesystem(
                translate_replacing("Could not create the folder '" + path_ + "': " + made.message() + "."), 1);
        }
    }
    if (!path_.empty() && !std::filesystem::is_directory(folder)) {
        log_error(wformat(translate("Measurement was supposed to be stored in '{1}' but the directory could not be "
                                    "created. Measurement is not stored.")) %
                      to_wstr_replacing(path_),
                  logger_name);
        return false;
    }
    const std::filesystem::path target(getFilePath());
    // A target that cannot even be looked at (a name too long, say) is reported when the stream fails to open.
    std::error_code unreadable;
    std::vector<std::string> replaced_side_files;
    if (std::filesystem::exists(target, unreadable)) {
        if (!overwrite) {
            log_error(wformat(translate("Measurement was supposed to be stored as '{1}' but that file already exists. "
                                        "The current measurement is not stored.")) %
                          to_wstr_replacing(target.string()),
                      logger_name);
            return false;
        }
        log_debug("Measurement was supposed to be stored as '" + target.string() +
                  "' but that file already exists. The current measurement is overwritten (as specifically "
                  "requested.).");
        replaced_side_files = previous_side_files(target);
    }
    detail::remove_dead_temporaries(target.parent_path().string());

    // Built first, with the side files under temporary names and names of this save's own, so that a failing or
    // interrupted save leaves the old record and the files it names untouched, and no partial file under a final
    // name.
    detail::SideFileBatch side_batch;
    std::vector<std::string> side_files;
    detail::LargeBufferAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(static_cast<std::size_t>(estimated_size(*this)), &allocator);
    std::optional<measurement_file::detail::CompressedFile> compressed;
    const bool compress = measurement_file::compression();
    MeasurementFileAccess::build(*this, builder, fragmented, path_, name_, side_files);
    if (compress) {
        compressed.emplace(builder.GetBufferPointer(), builder.GetSize());
    }

    // A temporary name in the same folder, then a rename: readers never see a half-written file.
    const std::filesystem::path temporary = detail::temporary_path(target.parent_path().string(), ".qv3.tmp");
    std::FILE* stream = std::fopen(temporary.c_str(), "wb");
    if (stream == nullptr) {
        throw common::exception_filesystem(translate("Could not open stream for writing."), 1);
    }
    // Uncompressed, the builder's bytes go out directly behind the header: no further copy of bulk data.
    bool written = false;
    if (compress) {
        written = write_all(stream, compressed->bytes().data(), compressed->bytes().size());
    } else {
        const auto head = measurement_file::detail::header(builder.GetSize(), false);
        written = write_all(stream, head.data(), head.size()) &&
                  write_all(stream, builder.GetBufferPointer(), builder.GetSize());
    }
    const bool closed = std::fclose(stream) == 0;
    std::error_code error;
    if (!written || !closed) {
        std::filesystem::remove(temporary, error);
        throw_not_written(target);
    }
    try {
        detail::reach_save_step(detail::SaveStep::record_write, 0);
        side_batch.commit();  // the side files first: the new record must find them
        detail::reach_save_step(detail::SaveStep::record_rename, 0);
    } catch (...) {
        side_batch.roll_back();
        std::filesystem::remove(temporary, error);
        throw;
    }
    // The single commit point: before it the old record and its side files hold, after it the new ones.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        side_batch.roll_back();
        std::filesystem::remove(temporary, error);
        throw_not_written(target);
    }
    for (const std::string& old : replaced_side_files) {
        if (std::find(side_files.begin(), side_files.end(), old) == side_files.end()) {
            std::filesystem::remove(old, error);
        }
    }
    log_info("Measurement written to '" + target.string() + "'.");
    return true;
}

}  // namespace halvex::data

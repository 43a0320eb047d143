// Reading measurement files: header, decompression, verification, then the metadata and items. The bytes are
// untrusted: nothing is read before the FlatBuffers verifier has accepted the record, and every size is checked.
#include <halvex/data/measurement.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <snappy.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/regular_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "large_buffer.hpp"
#include "measurement_file_format.hpp"
#include "measurement_records.hpp"
#include "side_file_reader.hpp"

namespace halvex::data {
namespace {

// Closes a file descriptor when the read ends, by whatever path.
struct FileDescriptor {
    // Takes over an open descriptor. The destructor closes it without a test, so a failed open
    // must be handled before this object is made.
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    int fd;
    // A copy would close the same number twice, and by the second time that number may belong to
    // another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd); }
};

// Because this does not return, callers can use a pointer right after testing it, and switch
// branches that end here need no return value.
[[noreturn]] void invalid()
{
    throw common::exception_corrupted_data(translate("Invalid measurement binary data."), 1);
}

// Assembles a little-endian number from its highest byte down, whatever the byte order of the
// machine. With count 2 the bytes 0x34 0x12 give 0x12 first, then 0x1234. Count may be at most 8;
// beyond that the top bytes would be shifted out.
std::uint64_t get_le(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// An absent string field reads as an empty string. Where absence has a meaning of its own, as for
// stored_delta in decode, the pointer is tested instead.
std::string text(const flatbuffers::String* value)
{
    return value != nullptr ? value->str() : std::string();
}

using time_point = Measurement::time_point;

// The time sits in a record of its own so that a missing date differs from a date of 0 ns.
std::optional<time_point> optional_time(const fb::TimePoint* record)
{
    if (record == nullptr) {
        return std::nullopt;
    }
    return detail::from_ns<time_point>(record->ns());
}

// What an element's own record does not say but reading it requires. folder and owner are
// references to decode's arguments, so a context must not outlive that call.
struct ItemContext {
    const std::string& folder;
    bool load_images;
    detail::ElementType type;
    MemoryLayout layout;
    const std::shared_ptr<const void>& owner;
};

// Turns a buffer record into a buffer, either from bytes inside the measurement file or from the
// side file it names. Context supplies the element type, the layout and the owner that may keep
// shared bytes alive.
std::shared_ptr<const IGenericData> read_buffer(const fb::GenericData_type* record, const ItemContext& context)
{
    if (record == nullptr) {
        invalid();
    }
    switch (record->data_type()) {
    case fb::GenericData_GenericData_blob: {
        const auto* blob = record->data_as_GenericData_blob();
        // The verifier accepts absent fields and vectors of any length, so these tests are still
        // needed: the dimensions are read at indexes 0 to 2 below.
        if (blob == nullptr || blob->dims() == nullptr || blob->dims()->size() != 3 || blob->data() == nullptr) {
            invalid();
        }
        const auto* dims = blob->dims();
        const auto type = detail::resolve_element_type(blob->data_blob_type(), blob->element_size(), context.type);
        return detail::make_buffer(type, dims->Get(0), dims->Get(1), dims->Get(2), blob->data()->data(),
                                   blob->data()->size(), blob->no_fragment(), context.layout, context.owner);
    }
    case fb::GenericData_GenericData_fragmented: {
        const auto* fragment = record->data_as_GenericData_fragmented();
        if (fragment == nullptr || fragment->name() == nullptr) {
            invalid();
        }
        return detail::read_side_file(context.folder, fragment->name()->str(), context.type, false);
    }
    default: invalid();
    }
}

// Code 0 stands for "not recorded" and means RowColumnChannel; decode passes it for items without
// a layout vector.
MemoryLayout layout_of(std::uint8_t code)
{
    return code == 0 ? RowColumnChannel : static_cast<MemoryLayout>(code);
}

// One element; null when it is skipped (image data not asked for).
std::shared_ptr<const IData> read_element(const fb::DataVectorElement* element, const ItemContext& context,
                                          std::optional<CaptureMode::CaptureMode>& cube_mode)
{
    if (element == nullptr) {
        invalid();
    }
    switch (element->value_type()) {
    case fb::Data_GenericData_type:
        // Tested before read_buffer, so without images the side files are not opened either.
        if (!context.load_images) {
            return nullptr;
        }
        return read_buffer(element->value_as_GenericData_type(), context);
    case fb::Data_CamDataInfo: {
        const auto* r = element->value_as_CamDataInfo();
        if (r == nullptr) {
            invalid();
        }
        auto info = detail::make_item<CamDataInfo>();
        info->capture_time = detail::from_ns<CamDataInfo::time_point>(r->capture_time_ns());
        info->integration_time_ms = r->integration_time_ms();
        info->gain = r->gain();
        info->bit_depth = r->bit_depth();
        info->temperature = r->temperature();
        info->width = r->width();
        info->height = r->height();
        info->sensor_type = text(r->sensor_type());
        info->driver_name = text(r->driver_name());
        info->user_field = text(r->user_field());
        // The target field has eight bits: 256 would turn into 0 in the cast below, so larger
        // counts are refused.
        if (r->averaged_frames() > 255) {
            invalid();
        }
        info->averaged_frames = static_cast<std::uint8_t>(r->averaged_frames());
        info->frame_id = r->frame_id();
        info->pixel_format = text(r->pixel_format());
        info->binning = r->binning();
        return info;
    }
    case fb::Data_StringData: {
        const auto* r = element->value_as_StringData();
        if (r == nullptr) {
            invalid();
        }
        return detail::make_item<StringData>(text(r->value()), r->persistent());
    }
    case fb::Data_Cube: {
        const auto* r = element->value_as_Cube();
        if (r == nullptr) {
            invalid();
        }
        // Checked before the cast, so that a number above the last known mode does not become an
        // enum value.
        if (r->capture_mode() > CaptureMode::Preview) {
            invalid();
        }
        // Reported before the test for images, so decode learns the mode of a cube even when the
        // cube itself is skipped.
        cube_mode = static_cast<CaptureMode::CaptureMode>(r->capture_mode());
        if (!context.load_images) {
            return nullptr;
        }
        // A cube records its own element type and layout, which replace those listed for the item.
        // Only the folder and the owner carry over.
        const ItemContext cube_context{context.folder, true, static_cast<detail::ElementType>(r->element_type()),
                                       layout_of(r->layout()), context.owner};
        auto data = read_buffer(r->data(), cube_context);
        auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(
            r->wavelengths() != nullptr ? std::vector<std::uint32_t>(r->wavelengths()->begin(), r->wavelengths()->end())
                                        : std::vector<std::uint32_t>());
        // A cube has no wavelengths or one per channel: readers of the list go by the channel count.
        if (data && !wavelengths->empty() && wavelengths->size() < data->size()[2]) {
            // For example, 2 wavelengths for 3 channels: looking up channel 2 would read past the
            // end of the list.
            invalid();
        }
        return detail::make_item<ProcDataGen>(
            std::make_shared<const Cube>(std::move(data), std::move(wavelengths), r->capture_mode(), r->bit_depth()));
    }
    case fb::Data_MeasurementRef: {
        const auto* r = element->value_as_MeasurementRef();
        if (r == nullptr) {
            invalid();
        }
        // One record type serves both kinds of reference; the flag decides whether the session
        // path and index are used or the folder.
        if (r->in_session()) {
            return detail::make_item<SessionRefData>(text(r->name()), text(r->session_path()), r->time_ns(),
                                                     r->index());
        }
        return detail::make_item<MeasurementRefData>(text(r->name()), text(r->folder()), r->time_ns());
    }
    case fb::Data_GPSData: {
        const auto* r = element->value_as_GPSData();
        if (r == nullptr) {
            invalid();
        }
        return detail::make_item<GPSData>(r->longitude(), r->latitude(), r->altitude(),
                                          detail::from_ns<GPSData::time_point>(r->time_ns()));
    }
    case fb::Data_PointSpectrumData: {
        const auto* r = element->value_as_PointSpectrumData();
        if (r == nullptr) {
            invalid();
        }
        std::vector<std::uint32_t> wavelengths;
        std::vector<float> values;
        if (r->wavelengths() != nullptr) {
            wavelengths.assign(r->wavelengths()->begin(), r->wavelengths()->end());
        }
        if (r->values() != nullptr) {
            values.assign(r->values()->begin(), r->values()->end());
        }
        // Values belong to wavelengths by index, so the lengths must agree. Both vectors missing
        // gives an empty spectrum; only one of them filled is an error.
        if (wavelengths.size() != values.size()) {
            invalid();
        }
        return detail::make_item<PointSpectrumData>(std::move(wavelengths), std::move(values), r->time(),
                                                    r->load_level());
    }
    case fb::Data_ProfileData: {
        const auto* r = element->value_as_ProfileData();
        if (r == nullptr) {
            invalid();
        }
        std::vector<ProfileData::step_t> steps;
        if (r->steps() != nullptr) {
            steps.reserve(r->steps()->size());
            for (const auto* step : *r->steps()) {
                // A null step makes the whole file invalid; it is not left out, as the profile
                // would then be silently incomplete.
                if (step == nullptr) {
                    invalid();
                }
                steps.emplace_back(text(step->name()), detail::from_ns<ProfileData::time_point>(step->time_ns()));
            }
        }
        return detail::make_item<ProfileData>(text(r->name()), r->id(), std::move(steps));
    }
    // An element type unknown here fails the whole read. Skipping it would lose data without
    // notice.
    default: invalid();
    }
}

}  // namespace

namespace {

// The root of a measurement file's bytes once the header is checked, the record uncompressed and the FlatBuffers
// verifier has accepted it. `owner` is replaced by the buffer the record now lives in when it had to move.
const fb::Measurement* verified_root(const std::uint8_t* bytes, std::size_t size, std::shared_ptr<const void>& owner)
{
    using measurement_file::flag_snappy;
    using measurement_file::format_version;
    using measurement_file::header_size;
    using measurement_file::magic;
    using measurement_file::max_record_size;
    // The size is tested before the comparison, so memcmp and the header reads below stay inside
    // the input. An empty file ends here as well.
    if (bytes == nullptr || size < header_size || std::memcmp(bytes, magic, 4) != 0) {
        invalid();
    }
    // After the four magic bytes come the version in bytes 4 and 5, the flags in 6 and 7, and the
    // stored record length in 8 to 15.
    const auto version = get_le(bytes + 4, 2);
    const auto flags = get_le(bytes + 6, 2);
    const auto stored = get_le(bytes + 8, 8);
    // The stored length must match the remaining bytes exactly, so both a truncated file and one
    // with extra bytes at the end are refused. The subtraction cannot wrap, since size is at least
    // header_size by now. Flag bits other than flag_snappy are refused, because the record could
    // not be interpreted without knowing them.
    if (version == 0 || version > format_version || (flags & ~std::uint64_t{flag_snappy}) != 0 ||
        stored != size - header_size || stored > max_record_size) {
        invalid();
    }
    const std::uint8_t* record = bytes + header_size;
    std::size_t record_size = static_cast<std::size_t>(stored);
    // The verifier insists on aligned scalars; a record that does not start 8-aligned is copied first.
    if ((flags & flag_snappy) != 0) {
        // The uncompressed length is a claim made by the data. It is held against max_record_size
        // before memory is allocated, so a damaged length cannot ask for more than that.
        const char* compressed = reinterpret_cast<const char*>(record);
        std::size_t length = 0;
        if (!snappy::GetUncompressedLength(compressed, record_size, &length) || length > max_record_size ||
            !snappy::IsValidCompressedBuffer(compressed, record_size)) {
            invalid();
        }
        auto owned = std::make_shared<detail::LargeBuffer>(length);
        // RawUncompress is not told the size of its target, so the buffer must have exactly the
        // length obtained above.
        if (!snappy::RawUncompress(compressed, record_size, reinterpret_cast<char*>(owned->data()))) {
            invalid();
        }
        record = owned->data();
        record_size = length;
        // From here on the record lives in the new buffer, and the caller must hold owner for as
        // long as it uses the returned root. This also gives decode an owner when it was called
        // with none, so items may share the uncompressed bytes.
        owner = std::move(owned);
    } else if (reinterpret_cast<std::uintptr_t>(record) % 8 != 0) {
        // Fresh heap memory is aligned strictly enough for the verifier, wherever the caller's
        // bytes began.
        auto owned = std::make_shared<std::vector<std::uint8_t>>(record, record + record_size);
        record = owned->data();
        owner = std::move(owned);
    }
    // The verifier establishes that offsets and lengths stay inside the record, not that optional
    // fields are present. That is why the code reading the root keeps testing for null.
    flatbuffers::Verifier verifier(record, record_size);
    if (!fb::VerifyMeasurementBuffer(verifier)) {
        invalid();
    }
    return fb::GetMeasurement(record);
}

// The whole file at `path`, which must be a regular file no larger than a measurement file can be.
std::shared_ptr<detail::LargeBuffer> read_measurement_file(const std::string& path)
{
    // The type is tested before the open: a device named as a measurement file is never opened, a pipe never
    // waited for.
    common::file_refusal refusal = common::file_refusal::none;
    // A negative result covers two cases: something other than a regular file counts as invalid
    // data, anything else as a file not found.
    const int fd = common::open_regular_file(path, refusal);
    if (fd < 0) {
        if (refusal == common::file_refusal::not_regular) {
            invalid();
        }
        throw common::exception_file_not_found(translate_replacing("Failed to locate file measurement '" + path + "'."),
                                               1);
    }
    const FileDescriptor owner{fd};
    struct stat info {};
    // Asked of the open descriptor, not the path, since the path may have come to name something
    // else between the earlier test and the open. The size is taken from the same answer.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        invalid();
    }
    const auto end = static_cast<std::uint64_t>(info.st_size);
    if (end > measurement_file::header_size + measurement_file::max_record_size) {
        invalid();
    }
    auto bytes = std::make_shared<detail::LargeBuffer>(static_cast<std::size_t>(end));
    // pread may deliver less than asked, so the loop goes on from the bytes already read. For an
    // empty file it does not run, and verified_root then refuses the zero size.
    for (std::size_t done = 0; done < bytes->size();) {
        const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        // Interrupted by a signal before any data arrived; the same range is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the size seen by fstat, for instance because it was
        // shortened meanwhile. Without this case the loop would not end.
        if (got <= 0) {
            throw common::exception_filesystem(translate_replacing("Could not read measurement file '" + path + "'."),
                                               1);
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Appends the name only when the buffer lies in a side file. Buffers stored inline, and fragments
// without a name, add nothing.
void add_side_file_name(const fb::GenericData_type* record, std::vector<std::string>& names)
{
    if (record == nullptr || record->data_type() != fb::GenericData_GenericData_fragmented) {
        return;
    }
    const auto* fragment = record->data_as_GenericData_fragmented();
    if (fragment != nullptr && fragment->name() != nullptr) {
        names.push_back(fragment->name()->str());
    }
}

}  // namespace

// Collects the names from the records alone, without opening the side files or building any items.
// A name recorded twice is returned twice.
std::vector<std::string> MeasurementFileAccess::side_file_names(const std::string& path)
{
    const auto bytes = read_measurement_file(path);
    // Must live until the last record is read: for a compressed file verified_root replaces it
    // with the buffer that root points into.
    std::shared_ptr<const void> owner = bytes;
    const fb::Measurement* root = verified_root(bytes->data(), bytes->size(), owner);
    std::vector<std::string> names;
    if (root->items() == nullptr) {
        return names;
    }
    for (const auto* item : *root->items()) {
        if (item == nullptr || item->elements() == nullptr) {
            continue;
        }
        for (const auto* element : *item->elements()) {
            if (element == nullptr) {
                continue;
            }
            // Plain buffers and cubes are the two element types that contain a buffer record, and
            // so the only ones that can refer to a side file.
            if (element->value_type() == fb::Data_GenericData_type) {
                add_side_file_name(element->value_as_GenericData_type(), names);
            } else if (element->value_type() == fb::Data_Cube && element->value_as_Cube() != nullptr) {
                add_side_file_name(element->value_as_Cube()->data(), names);
            }
        }
    }
    return names;
}

// Writes straight into the members while it reads, so an exception can leave them half filled.
// Both callers are constructors, where the exception discards the object. The owner is taken by
// value because verified_root may replace it.
void MeasurementFileAccess::decode(Measurement& m, const std::uint8_t* bytes, std::size_t size,
                                   const std::string& folder, bool load_images, std::shared_ptr<const void> owner)
{
    const fb::Measurement* root = verified_root(bytes, size, owner);

    m.integration_time_ms_ = root->integration_time_ms();
    m.assembly_data_ = std::make_shared<const AssemblyData>(text(root->version()), text(root->architecture()),
                                                            text(root->platform()));
    m.product_data_ = std::make_shared<const ProductData>(text(root->product_name()), text(root->serial_number()));
    m.capture_time_ = detail::from_ns<time_point>(root->capture_time_ns());
    m.factory_calibration_date_ = detail::from_ns<time_point>(root->factory_calibration_date_ns());
    m.unique_factory_filename_ = text(root->unique_factory_filename());
    // Without an embedded calibration calib_file_ stays null, and read_calib_file can fetch it
    // from disk later.
    if (root->stored_calibration() != nullptr) {
        std::optional<std::string> delta;
        if (root->stored_delta() != nullptr) {
            delta = root->stored_delta()->str();
        }
        m.calib_file_ = std::make_shared<const calibfile::CalibFile>(
            calibfile::CalibFile{root->stored_calibration()->str(), text(root->calibration_id()), std::move(delta)});
    }
    m.radiometric_date_ = optional_time(root->radiometric_calibration_date());
    m.dark_date_ = optional_time(root->dark_calibration_date());
    m.reflectance_date_ = optional_time(root->reflectance_calibration_date());
    m.path_ff_ = text(root->path_ff());
    m.comment_ = text(root->comment());
    m.session_name_ = text(root->session_name());
    m.sequence_no_ = root->sequence_no();
    m.video_no_ = root->video_no();
    m.num_avg_ = root->num_avg();
    m.frame_id_ = root->frame_id();
    if (root->capabilities() != nullptr) {
        for (const auto code : *root->capabilities()) {
            m.capabilities_.insert(static_cast<OperatingModeCapabilities::OperatingModeCapabilities>(code));
        }
    }
    m.flag_ = root->flag();
    m.operating_mode_ = static_cast<OperatingMode::OperatingMode>(root->operating_mode());
    m.fps_ = root->fps();
    m.distance_ = root->distance();
    if (root->capture_mode_orig() > CaptureMode::Preview) {
        invalid();
    }
    m.mode_orig_ = static_cast<CaptureMode::CaptureMode>(root->capture_mode_orig());

    if (root->items() == nullptr) {
        return;
    }
    for (const auto* item : *root->items()) {
        if (item == nullptr || item->name() == nullptr || item->elements() == nullptr) {
            invalid();
        }
        const auto* types = item->element_types();
        const auto* layouts = item->element_layouts();
        const auto count = item->elements()->size();
        // Types and layouts run parallel to the elements and are read at the same index, so a
        // shorter vector would be read past its end. Either may be absent; its elements then count
        // as of unknown type or take the default layout.
        if ((types != nullptr && types->size() != count) || (layouts != nullptr && layouts->size() != count)) {
            invalid();
        }
        std::vector<std::shared_ptr<const IData>> elements;
        for (flatbuffers::uoffset_t i = 0; i < count; ++i) {
            const ItemContext context{folder, load_images,
                                      types != nullptr ? static_cast<detail::ElementType>(types->Get(i))
                                                       : detail::ElementType::unknown,
                                      layout_of(layouts != nullptr ? layouts->Get(i) : 0), owner};
            std::optional<CaptureMode::CaptureMode> cube_mode;
            auto element = read_element(item->elements()->Get(i), context, cube_mode);
            // The mode of a cube overrides the one from the root record, also when images are not
            // loaded. With several cubes the last one read decides.
            if (cube_mode) {
                m.mode_orig_ = *cube_mode;
            }
            if (element) {
                elements.push_back(std::move(element));
            }
        }
        // Skipping images can leave a list empty. It is then not stored, which keeps the rule that
        // a name in data_ has at least one element; has_cube() is false in that case although the
        // mode is known. If a name occurs twice, the later list replaces the earlier.
        if (!elements.empty()) {
            m.data_[item->name()->str()] = std::move(elements);
        }
    }
}

// Reads from memory. The folder is moved into path_ first, so the body has to pass path_ on to
// decode for finding side files.
Measurement::Measurement(const std::uint8_t* bytes, std::size_t size, std::string folder, std::string name,
                         bool load_images)
    : path_(std::move(folder)), name_(std::move(name))
{
    // The caller keeps its bytes: everything taken from them is copied.
    MeasurementFileAccess::decode(*this, bytes, size, path_, load_images, nullptr);
}

Measurement::Measurement(const std::string& path, bool load_images)
{
    const std::filesystem::path file(path);
    const auto bytes = read_measurement_file(path);
    path_ = file.parent_path().string();
    const std::string file_name = file.filename().string();
    // Cuts the last four characters, whatever they are: "scan.qv3" gives "scan", to which
    // getFilePath adds the suffix again. A file name of four characters or fewer gives an empty
    // name.
    name_ = file_name.size() > 4 ? file_name.substr(0, file_name.size() - 4) : std::string();
    // Large buffers share the bytes read: they are not copied a second time.
    MeasurementFileAccess::decode(*this, bytes->data(), bytes->size(), path_, load_images, bytes);
}

}  // namespace halvex::data

/*
 * Loads the single-strip TIFF files that hold large items and turns raw bytes into read-only typed
 * items. `read_side_file` goes from cheap to costly checks: name, file kind, opened descriptor,
 * TIFF header, claimed size; only then does it allocate and decode. It settles the element type
 * with `resolve_element_type` and passes the decoded bytes to `make_buffer`, which picks the C++
 * type at run time and leaves `typed_buffer` to share or copy them. Failed checks here end in
 * `invalid`, except that a missing file has its own exception.
 */
#include "side_file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_host.hpp>

#include "large_buffer.hpp"

namespace halvex::data::detail {
namespace {

// Declared not to return, so callers such as `resolve_element_type` may end with it where a value
// would be due.
[[noreturn]] void invalid(const std::string& what)
{
    throw common::exception_corrupted_data(translate_replacing("Invalid measurement side file: " + what + "."), 1);
}

int quiet_handler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

std::uint64_t element_size_of(ElementType type)
{
    switch (type) {
    case ElementType::u8:
    case ElementType::s8:
    case ElementType::character: return 1;
    case ElementType::u16:
    case ElementType::s16: return 2;
    case ElementType::u32:
    case ElementType::s32:
    case ElementType::f32: return 4;
    case ElementType::f64:
    case ElementType::s64:
    case ElementType::u64: return 8;
    case ElementType::unknown: break;
    }
    return 0;
}

// `u32` and `u64` share code 4 with the signed types of their size and with `character`, so kind
// and size alone cannot tell them from `s32` and `s64`; only a hint can.
std::uint8_t kind_of(ElementType type)
{
    switch (type) {
    case ElementType::u8:
    case ElementType::u16: return 1;
    case ElementType::s8:
    case ElementType::s16: return 2;
    case ElementType::f32:
    case ElementType::f64: return 3;
    default: return 4;
    }
}

// Host memory inside a buffer that `owner` keeps alive: large items of a loaded file point into the file's bytes
// instead of being copied out of them. The items over it are read-only, so the bytes are never written.
class SharedHostMemory : public MemoryHostNoOwnership {
public:
    SharedHostMemory(std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::uint64_t size)
        : MemoryHostNoOwnership(const_cast<std::uint8_t*>(bytes), size), owner_(std::move(owner))
    {
    }

private:
    // Never read: holding it is what keeps the bytes valid as long as this memory object exists.
    std::shared_ptr<const void> owner_;
};

// Below this size a copy costs less than keeping a whole file's bytes alive for one small item.
constexpr std::uint64_t share_threshold = 1 << 20;

template <typename T>
std::shared_ptr<const IGenericData> typed_buffer(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                 const std::uint8_t* bytes, std::uint64_t size, bool no_fragment,
                                                 MemoryLayout layout, std::shared_ptr<const void> owner)
{
    std::shared_ptr<IMemory> memory;
    // Sharing needs an owner, at least 1 MiB and an address aligned for `T`, since elements are
    // read in place. 1024 x 1024 `u8` elements (1,048,576 bytes) are shared, one byte less is
    // copied, and so is a large `double` buffer starting at an address not divisible by 8.
    if (owner && size >= share_threshold && reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0) {
        memory = std::make_shared<SharedHostMemory>(std::move(owner), bytes, size);
    } else {
        memory = MemoryFactory::create_from(bytes, size, MemoryFactory::FactoryArgs{});
    }
    // `create` takes rows before columns, the reverse of this function's parameters.
    return GenericData<const T>::create(rows, columns, channels, std::move(memory), no_fragment, layout);
}

}  // namespace

ElementType resolve_element_type(std::uint8_t kind, std::uint64_t element_size, ElementType hint)
{
    // A hint must agree in both size and kind. Kind 4 with 4 bytes gives `u32` if hinted so and
    // `s32` without a hint; a `u32` hint with kind 1 is refused, because `kind_of` files it under
    // 4.
    if (hint != ElementType::unknown) {
        if (element_size_of(hint) != element_size || kind_of(hint) != kind) {
            invalid("element type does not match its size");
        }
        return hint;
    }
    switch (kind) {
    case 1:
        if (element_size == 1)
            return ElementType::u8;
        if (element_size == 2)
            return ElementType::u16;
        break;
    case 2:
        if (element_size == 1)
            return ElementType::s8;
        if (element_size == 2)
            return ElementType::s16;
        break;
    case 3:
        if (element_size == 4)
            return ElementType::f32;
        if (element_size == 8)
            return ElementType::f64;
        break;
    case 4:
        if (element_size == 1)
            return ElementType::character;
        if (element_size == 4)
            return ElementType::s32;
        if (element_size == 8)
            return ElementType::s64;
        break;
    default: break;
    }
    // Pairs with no matching type end here, such as kind 3 with 2 bytes or kind 1 with 4.
    invalid("unknown element type");
}

std::shared_ptr<const IGenericData> make_buffer(ElementType type, std::uint64_t columns, std::uint64_t rows,
                                                std::uint64_t channels, const std::uint8_t* bytes, std::uint64_t size,
                                                bool no_fragment, MemoryLayout layout,
                                                std::shared_ptr<const void> owner)
{
    if (!is_valid_layout(layout)) {
        invalid("unknown memory layout");
    }
    // The size must match exactly, or the item would index past its bytes or leave some unused: 3
    // columns x 2 rows x 4 channels of `f32` need 96.
    const std::uint64_t expected = checked_byte_count(element_size_of(type), rows, columns, channels);
    if (expected != size) {
        invalid("data size does not match its dimensions");
    }
    switch (type) {
    case ElementType::u8:
        return typed_buffer<unsigned char>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::s8:
        return typed_buffer<signed char>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::character:
        return typed_buffer<char>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::u16:
        return typed_buffer<unsigned short>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::s16: return typed_buffer<short>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::u32:
        return typed_buffer<unsigned int>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::s32: return typed_buffer<int>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::f32: return typed_buffer<float>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::f64:
        return typed_buffer<double>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::s64: return typed_buffer<long>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::u64:
        return typed_buffer<unsigned long>(columns, rows, channels, bytes, size, no_fragment, layout, owner);
    case ElementType::unknown: break;
    }
    invalid("unknown element type");
}

std::shared_ptr<const IGenericData> read_side_file(const std::string& folder, const std::string& name, ElementType type,
                                                   bool force_no_fragment)
{
    // The name comes from the file: it may only name a file inside the measurement's folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        // A NUL would end the path early once it is passed on as a C string, dropping the `.tiff`
        // ending.
        invalid("side-file name is not a plain file name");
    }
    const std::filesystem::path path = std::filesystem::path(folder) / (name + ".tiff");
    // Only a regular file inside the folder: no symbolic link out of it, and no pipe or device, which is not even
    // opened (opening some has effects).
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw common::exception_file_not_found(translate_replacing("Side file '" + path.string() + "' not found."), 1);
    }
    if (!error && status.type() != std::filesystem::file_type::regular) {
        invalid("'" + path.string() + "' is not a regular file");
    }
    // The path may have changed since the check: `O_NOFOLLOW` refuses a link put there, and
    // `O_NONBLOCK` keeps a pipe from blocking the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            throw common::exception_file_not_found(translate_replacing("Side file '" + path.string() + "' not found."),
                                                   1);
        }
        invalid("'" + path.string() + "' cannot be opened as a regular file");
    }
    struct stat info {};
    // Checks the file actually opened, whatever the path names by now; the size used below comes
    // from the same descriptor.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        invalid("'" + path.string() + "' is not a regular file");
    }
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &quiet_handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &quiet_handler, nullptr);
    // "c": the single strip stays one strip, as it was written; libtiff would otherwise cut a large uncompressed
    // strip into many.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFFdOpenExt(fd, path.c_str(), "rc", options.get()), &TIFFClose);
    // Without a TIFF handle the descriptor is still ours to close; with one, `TIFFClose` closes
    // it, so no later exit may do so again.
    if (!tif) {
        ::close(fd);
        invalid("'" + path.string() + "' is no TIFF file");
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 0, format = 1, compression = 1;
    // The size tags have no default and must be present; the four read below fall back to the
    // standard's values.
    if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
        invalid("'" + path.string() + "' has no image size");
    }
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    // Side files are written uncompressed or LZW-compressed; any other codec is no side file of ours, and some
    // expand a few hundred kilobytes to gigabytes.
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW) {
        invalid("'" + path.string() + "' uses compression " + std::to_string(compression) +
                "; side files are uncompressed or LZW-compressed");
    }
    // Only strip 0 is read, so a second strip would be lost; 12-bit samples, say, have no
    // whole-byte element type.
    if (bits == 0 || bits % 8 != 0 || samples == 0 || TIFFNumberOfStrips(tif.get()) != 1 || TIFFIsTiled(tif.get())) {
        invalid("'" + path.string() + "' is not a single-strip image");
    }
    const std::uint64_t element_size = bits / 8;
    const ElementType resolved = resolve_element_type(static_cast<std::uint8_t>(format), element_size, type);
    const std::uint64_t expected = checked_byte_count(element_size, height, width, samples);
    // LZW expands at most about 2730-fold (12-bit codes of up to 4096 bytes): a larger claim is a damaged file.
    const std::uint64_t bound = std::min(max_side_file_bytes,
                                         compression == COMPRESSION_NONE ? file_size : file_size * 2731 + 4096);
    // 100 columns x 50 rows x 3 `u16` samples are 30,000 bytes, 600 a row. libtiff's own row size
    // must agree: with the samples in separate planes it is 200, and the file is refused.
    const std::uint64_t row_bytes = height == 0 ? 0 : expected / height;
    // An LZW file of 1,000 bytes may claim up to 2,735,096 bytes, an uncompressed one only 1,000.
    // Zero rows or columns give an `expected` of 0 and are refused too.
    if (expected == 0 || expected > bound || static_cast<std::uint64_t>(TIFFScanlineSize64(tif.get())) != row_bytes) {
        invalid("'" + path.string() + "' claims more data than it holds");
    }
    // Decoded straight into the item's memory. Its pages are mapped, not touched, until decoded into, so a short
    // stream that claims a large image fails before the claim costs memory.
    auto bytes = std::make_shared<LargeBuffer>(static_cast<std::size_t>(expected));
    // A failed decode returns -1 and a short one a smaller count, so one comparison covers both.
    if (TIFFReadEncodedStrip(tif.get(), 0, bytes->data(), static_cast<tmsize_t>(expected)) !=
        static_cast<tmsize_t>(expected)) {
        invalid("'" + path.string() + "' is truncated");
    }
    // `bytes` goes along as owner: an item of 1 MiB or more keeps this buffer, a smaller one
    // copies it and the buffer is freed on return.
    return make_buffer(resolved, width, height, samples, bytes->data(), expected, force_no_fragment, RowColumnChannel,
                       bytes);
}

}  // namespace halvex::data::detail

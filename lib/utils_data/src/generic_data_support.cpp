/*
 * Checks, wraps and converts the raw memory behind typed buffers, using OpenCV for the pixel work.
 * Dimensions are first turned into a byte count and compared with the memory held. A matrix enters
 * through memory_from_mat(), and the two header functions go the other way by laying a cv::Mat
 * over existing memory without copying. Two such headers can then be passed to convert_elements().
 * Nothing here keeps state between calls, and bad input is reported by exceptions.
 */
#include <halvex/data/types/generic_data.hpp>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/types/memory_host.hpp>

namespace halvex::data::detail {
namespace {

// Unsigned int shares CV_32S with int, so a depth alone cannot tell them apart. That is why the
// conversion helpers below carry a separate u32 flag.
static_assert(element_traits<unsigned char>::cv_depth == CV_8U && element_traits<char>::cv_depth == CV_8S &&
              element_traits<unsigned short>::cv_depth == CV_16U && element_traits<short>::cv_depth == CV_16S &&
              element_traits<unsigned int>::cv_depth == CV_32S && element_traits<float>::cv_depth == CV_32F &&
              element_traits<double>::cv_depth == CV_64F);

[[noreturn]] void throw_invalid_argument()
{
    throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
}

int checked_int(std::uint64_t value)
{
    // OpenCV takes sizes as int; a larger one would wrap silently.
    if (value > static_cast<std::uint64_t>(INT_MAX)) {
        throw_invalid_argument();
    }
    return static_cast<int>(value);
}

// Rounds to nearest (ties to even, as OpenCV does) and saturates to [low, high]; NaN becomes 0.
template <typename Out>
Out saturate_round(double value)
{
    if (std::isnan(value)) {
        return Out{0};
    }
    const double rounded = std::nearbyint(value);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. For unsigned char, 300.0 gives 255 and -4.0 gives 0, while 2.5 rounds
    // to 2 and 3.5 to 4.
    if (rounded <= static_cast<double>(std::numeric_limits<Out>::lowest())) {
        return std::numeric_limits<Out>::lowest();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<Out>::max())) {
        return std::numeric_limits<Out>::max();
    }
    return static_cast<Out>(rounded);
}

// The index counts elements, not bytes. Copying with memcpy avoids any alignment or aliasing
// requirement on the raw buffer, and integers up to 32 bits fit a double exactly.
template <typename In>
double read_element(const unsigned char* data, std::size_t index)
{
    In value;
    std::memcpy(&value, data + index * sizeof(In), sizeof(In));
    return static_cast<double>(value);
}

// The u32 flag matters only for CV_32S. Depths without a case of their own are read as double, so
// callers must pass a depth whose elements really have that layout.
double read_any(const unsigned char* data, std::size_t index, int depth, bool u32)
{
    switch (depth) {
    case CV_8U: return read_element<unsigned char>(data, index);
    case CV_8S: return read_element<signed char>(data, index);
    case CV_16U: return read_element<unsigned short>(data, index);
    case CV_16S: return read_element<short>(data, index);
    case CV_32S: return u32 ? read_element<unsigned int>(data, index) : read_element<int>(data, index);
    case CV_32F: return read_element<float>(data, index);
    default: return read_element<double>(data, index);
    }
}

template <typename Out>
void store(unsigned char* data, std::size_t index, Out value)
{
    std::memcpy(data + index * sizeof(Out), &value, sizeof(Out));
}

// Counterpart of read_any(): integer targets are rounded and saturated, while floating-point
// targets take the value without rounding to whole numbers, so NaN survives there.
void write_any(unsigned char* data, std::size_t index, int depth, bool u32, double value)
{
    switch (depth) {
    case CV_8U: return store(data, index, saturate_round<unsigned char>(value));
    case CV_8S: return store(data, index, saturate_round<signed char>(value));
    case CV_16U: return store(data, index, saturate_round<unsigned short>(value));
    case CV_16S: return store(data, index, saturate_round<short>(value));
    case CV_32S:
        return u32 ? store(data, index, saturate_round<unsigned int>(value))
                   : store(data, index, saturate_round<int>(value));
    case CV_32F: return store(data, index, static_cast<float>(value));
    default: return store(data, index, value);
    }
}

}  // namespace

// Multiplies step by step and throws as soon as a product leaves 64 bits. Two-byte elements with
// 480 rows, 640 columns and 3 channels give 960, then 614400, then 1843200 bytes. A zero dimension
// gives 0 unless an earlier product has already overflowed.
std::uint64_t checked_byte_count(std::uint64_t element_size, std::uint64_t rows, std::uint64_t columns,
                                 std::uint64_t channels)
{
    std::uint64_t n = element_size;
    for (std::uint64_t factor : {rows, columns, channels}) {
        if (__builtin_mul_overflow(n, factor, &n)) {
            throw common::exception_corrupted_data(translate("corrupted data exception"), 1);
        }
    }
    return n;
}

// The sizes must match exactly; memory larger than needed is refused as well.
void check_memory_size(const IMemory& memory, std::uint64_t expected_bytes)
{
    if (memory.get_size() != expected_bytes) {
        throw common::exception_corrupted_data(translate("corrupted data exception"), 1);
    }
}

void check_index(std::uint64_t x, std::uint64_t y, std::uint64_t c, std::uint64_t columns, std::uint64_t rows,
                 std::uint64_t channels)
{
    // Valid indices end one below each extent, so a buffer with any zero extent rejects every
    // index.
    if (x >= columns || y >= rows || c >= channels) {
        throw common::exception_invalid_argument("element (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                                     std::to_string(c) + ") is outside the buffer of " +
                                                     std::to_string(columns) + " columns, " + std::to_string(rows) +
                                                     " rows, " + std::to_string(channels) + " channels",
                                                 1);
    }
}

// Turns a matrix of at most two dimensions into memory, either by sharing its pixels or by copying
// them into packed rows. An empty matrix skips the depth check and counts as 0 bytes.
std::shared_ptr<IMemory> memory_from_mat(const cv::Mat& matrix, int expected_depth, MemoryFactory::FactoryArgs args)
{
    if (matrix.dims > 2) {
        throw common::exception_invalid_argument(
            "a matrix of " + std::to_string(matrix.dims) + " dimensions cannot become a buffer of rows and columns", 1);
    }
    if (!matrix.empty() && (expected_depth < 0 || matrix.depth() != expected_depth)) {
        throw common::exception_invalid_argument("the matrix's element depth " + std::to_string(matrix.depth()) +
                                                     " does not match the buffer's element type",
                                                 1);
    }
    const std::uint64_t bytes = matrix.empty() ? 0 : static_cast<std::uint64_t>(matrix.total() * matrix.elemSize());
    // CUDA memory is used only if the caller asked for something other than Host and cudaUse()
    // agrees; otherwise the request falls back to host memory.
    const bool on_cuda = args.type != Host && common::cudaUse(false);
    if (!on_cuda && args.noCopy) {
        if (!matrix.isContinuous()) {
            throw common::exception_invalid_argument(
                std::string("the pixels of a matrix that is not continuous cannot be shared; copy them instead"), 1);
        }
        // The result points at the matrix's own pixels, so they must outlive it.
        return std::make_shared<MemoryHostNoOwnership>(matrix.data, bytes);
    }
    if (!on_cuda) {
        args.type = Host;
    }
    if (matrix.empty() || matrix.isContinuous()) {
        return MemoryFactory::create_from(matrix.data, bytes, args);
    }
    // A region of a larger matrix: its rows are apart in memory, so they are copied one by one.
    auto memory = MemoryFactory::create(bytes, MemoryFactory::FactoryArgs{args.type, args.stream, false, false});
    auto* target = static_cast<unsigned char*>(memory->get_mutable());
    // The target rows are packed without gaps. For a region 100 columns wide of 2-byte
    // single-channel pixels, row r starts at r * 200, whatever the spacing in the larger matrix.
    const std::size_t row_bytes = static_cast<std::size_t>(matrix.cols) * matrix.elemSize();
    for (int r = 0; r < matrix.rows; ++r) {
        std::memcpy(target + static_cast<std::size_t>(r) * row_bytes, matrix.ptr(r), row_bytes);
    }
    return memory;
}

void check_view_layout(MemoryLayout layout)
{
    if (!is_valid_layout(layout)) {
        throw common::exception_enum_not_handled(translate("Memory object created with invalid memory layout argument"),
                                                 1);
    }
}

// The layout decides which extents become matrix rows, columns and channels: outermost, middle and
// innermost. The header does not own the data, which must stay alive while the matrix is used.
cv::Mat mat_header_2d(void* data, MemoryLayout layout, std::uint64_t columns, std::uint64_t rows,
                      std::uint64_t channels, int depth)
{
    check_view_layout(layout);
    const auto [outer, middle, inner] = in_layout_order(layout, columns, rows, channels);
    // OpenCV keeps the channel count inside the type number, so the innermost extent is limited
    // here. Zero must be refused because inner - 1 would wrap around.
    if (inner == 0 || inner > 511 || depth < 0) {
        throw_invalid_argument();
    }
    // The lower three bits hold the depth and the channel count minus one sits above them: CV_16U
    // is 2, so three channels give 2 + 2 * 8 = 18, which is CV_16UC3.
    const int type = depth + static_cast<int>(inner - 1) * 8;
    return cv::Mat(checked_int(outer), checked_int(middle), type, data);
}

// Here the channels are a third dimension of a single-channel matrix, so the channel limit of the
// 2D header does not apply. The data is borrowed in the same way.
cv::Mat mat_header_3d(void* data, std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, int depth)
{
    if (depth < 0) {
        throw_invalid_argument();
    }
    const int sizes[3] = {checked_int(columns), checked_int(rows), checked_int(channels)};
    return cv::Mat(3, sizes, depth, data);
}

// Multiplies each element by factor and writes the result into the target's existing memory. Both
// matrices must already agree in size and channel count.
void convert_elements(const cv::Mat& source, bool source_u32, cv::Mat& target, bool target_u32, double factor)
{
    CV_Assert(source.size == target.size && source.channels() == target.channels());
    if (!source_u32 && !target_u32) {
        // convertTo() would allocate a new buffer if size or type did not fit, leaving the result
        // outside the memory that the header was laid over.
        const uchar* before = target.data;
        source.convertTo(target, target.type(), factor, 0.0);
        CV_Assert(target.data == before);  // written in place, nothing reallocated
        return;
    }
    // OpenCV sees unsigned 32-bit data as signed: values of 2^31 and above would turn negative, and negative
    // results would wrap. Go through double instead, saturating to the unsigned range.
    const std::size_t count = source.total() * static_cast<std::size_t>(source.channels());
    const int source_depth = source.depth();
    const int target_depth = target.depth();
    const unsigned char* from = source.data;
    unsigned char* to = target.data;
    // Both buffers are walked as one unbroken run of elements, so neither matrix may have gaps
    // between its rows.
    for (std::size_t i = 0; i < count; ++i) {
        write_any(to, i, target_depth, target_u32, read_any(from, i, source_depth, source_u32) * factor);
    }
}

void throw_empty_conversion()
{
    throw common::exception_implementation_error(translate("Convert_to_...() called on empty GenericData!"), 1);
}

void throw_implementation_error()
{
    throw common::exception_implementation_error(translate("implementation error exception"), 1);
}

void throw_not_implemented()
{
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

// Only logs, so an attempt to freeze an empty object does not raise an exception from here.
void log_empty_freeze() noexcept
{
    log_error(translate("Cannot freeze empty GenericData!"), "vurex_libs");
}

}  // namespace halvex::data::detail

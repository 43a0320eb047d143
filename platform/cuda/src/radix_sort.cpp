// Device radix sort of keys: least significant digit first, eight bits per pass, queued on a stream.
#include <halvex_cuda/radix_sort.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "runtime_state.hpp"
#include "stream.hpp"

namespace halvex_cuda {
namespace {

using detail::record;

// sort_now, scratch_needed and the counts table all take their sizes from this width, so changing
// it also changes the number of passes and the scratch bytes that callers must supply.
constexpr std::size_t digit_bits = 8;
constexpr std::size_t digit_values = std::size_t{1} << digit_bits;
// Rounding the key copy up to this multiple puts the counts at an offset that suits std::size_t,
// even after an odd number of one-byte keys.
constexpr std::size_t scratch_alignment = 256;

// Selects the unsigned type as wide as the key, so shifts in sort_now bring in zeros and ordered
// can copy the key bit for bit.
template <class Key>
using ordered_t =
    std::conditional_t<sizeof(Key) == 1, std::uint8_t,
                       std::conditional_t<sizeof(Key) == 2, std::uint16_t,
                                          std::conditional_t<sizeof(Key) == 4, std::uint32_t, std::uint64_t>>>;

/// The key as an unsigned number in sort order. Floating keys: the sign bit set flips every bit, a clear sign bit
/// is set, so negative values come first in reverse magnitude; -0.0 becomes +0.0 first so the two compare equal.
template <class Key>
ordered_t<Key> ordered(Key key) noexcept
{
    using U = ordered_t<Key>;
    U bits = 0;
    // Copying the bytes reads a floating key's representation without breaking the aliasing rules.
    std::memcpy(&bits, &key, sizeof bits);
    if constexpr (std::is_floating_point_v<Key>) {
        constexpr U sign = U{1} << (8 * sizeof(U) - 1);
        if (bits == sign) {
            bits = 0;
        }
        // For float, 1.0 is 0x3F800000 and becomes 0xBF800000, while -1.0 is 0xBF800000 and
        // becomes 0x407FFFFF, so -1.0 sorts first.
        return (bits & sign) != 0 ? static_cast<U>(~bits) : static_cast<U>(bits | sign);
    } else {
        // Bits pass through unchanged, which is right for the unsigned integer overloads below; a
        // signed type would put its negative keys last.
        return bits;
    }
}

/// A second copy of the keys, then one count per digit value.
template <class Key>
std::size_t scratch_needed(int count) noexcept
{
    // Widening before the multiplication keeps a large count from overflowing int. With 100
    // four-byte keys, 400 bytes round up to 512, and 256 eight-byte counts bring the total to
    // 2560.
    const std::size_t keys = static_cast<std::size_t>(count) * sizeof(Key);
    return (keys + scratch_alignment - 1) / scratch_alignment * scratch_alignment + digit_values * sizeof(std::size_t);
}

// Each pass is a stable counting sort on one digit. It relies on the checks made in sort: a valid
// bit range, buffers large enough, and in apart from out.
template <class Key>
void sort_now(const Key* in, Key* out, Key* spare, std::size_t* counts, std::size_t n, int begin_bit, int end_bit)
{
    // Rounds up so that leftover bits get a pass of their own: bits 0 to 20 take three passes.
    const int passes = (end_bit - begin_bit + static_cast<int>(digit_bits) - 1) / static_cast<int>(digit_bits);
    // An empty bit range makes all keys equal, so the result is the input in its original order.
    if (passes == 0) {
        std::memmove(out, in, n * sizeof(Key));
        return;
    }
    const Key* from = in;
    // Three passes write out, spare, out; four write spare, out, spare, out. The input is read by
    // the first pass and never written.
    for (int p = 0; p < passes; ++p) {
        // The last pass writes out, so the passes alternate between out and the spare copy accordingly.
        Key* to = (passes - 1 - p) % 2 == 0 ? out : spare;
        const int shift = begin_bit + p * static_cast<int>(digit_bits);
        // The last digit may be narrower: for bits 0 to 20 the third pass has shift 16 and width
        // 4, giving mask 15, so bits from end_bit up do not affect the order.
        const int width = std::min(static_cast<int>(digit_bits), end_bit - shift);
        const auto mask = static_cast<std::size_t>((1u << width) - 1u);
        std::memset(counts, 0, digit_values * sizeof(std::size_t));
        for (std::size_t i = 0; i < n; ++i) {
            ++counts[(ordered(from[i]) >> shift) & mask];
        }
        // Turns counts into the first output index of each digit: counts 2, 0, 3 become 0, 2, 2.
        std::size_t offset = 0;
        for (std::size_t d = 0; d < digit_values; ++d) {
            const std::size_t c = counts[d];
            counts[d] = offset;
            offset += c;
        }
        // Walking forward and advancing the index after each write keeps keys with equal digits in
        // order. Later passes depend on this, or they would undo the sorting by lower digits.
        for (std::size_t i = 0; i < n; ++i) {
            to[counts[(ordered(from[i]) >> shift) & mask]++] = from[i];
        }
        from = to;
    }
}

// Meant to be called twice: with null scratch it only stores the bytes needed, and with scratch it
// validates the arguments and queues the sort.
template <class Key>
cudaError_t sort(void* scratch, std::size_t& scratch_bytes, const Key* in, Key* out, int count, int begin_bit,
                 int end_bit, cudaStream_t stream) noexcept
{
    // A status from enter is already stored as the thread's last error, so it is returned without
    // record.
    if (auto status = detail::enter("cub::DeviceRadixSort::SortKeys"); status != cudaSuccess) {
        return status;
    }
    if (count < 0) {
        return record(cudaErrorInvalidValue);
    }
    // The size query returns before the bit range, stream and key pointers are looked at.
    if (scratch == nullptr) {
        scratch_bytes = scratch_needed<Key>(count);
        return cudaSuccess;
    }
    const int key_bits = static_cast<int>(8 * sizeof(Key));
    if (begin_bit < 0 || end_bit > key_bits || begin_bit > end_bit || scratch_bytes < scratch_needed<Key>(count)) {
        return record(cudaErrorInvalidValue);
    }
    auto s = detail::find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    // Placed after the bit range and stream checks, so an empty sort still reports those errors,
    // but its key pointers are not examined.
    if (count == 0) {
        return cudaSuccess;
    }
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t keys_bytes = n * sizeof(Key);
    // sort_now checks no bounds itself, so both key ranges and the whole scratch area are tested
    // before anything is queued.
    if (!device_block_holds(in, keys_bytes) || !device_block_holds(out, keys_bytes) ||
        !device_block_holds(scratch, scratch_needed<Key>(count))) {
        detail::report("radix sort: %d keys or their scratch lie beyond the device blocks given", count);
        return record(cudaErrorInvalidValue);
    }
    const auto in_begin = reinterpret_cast<std::uintptr_t>(in);
    const auto out_begin = reinterpret_cast<std::uintptr_t>(out);
    // Half-open ranges overlap only if each starts before the other ends, so buffers that merely
    // touch are accepted.
    if (in_begin < out_begin + keys_bytes && out_begin < in_begin + keys_bytes) {
        // The passes read in while writing out: sorting in place would scramble the keys.
        detail::report("radix sort: the keys in and out overlap");
        return record(cudaErrorInvalidValue);
    }
    // The spare keys lie at the start of scratch and the counts after them. The rounding must
    // match scratch_needed, or the counts would run past the size that was checked.
    auto* spare = static_cast<Key*>(scratch);
    auto* counts = reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(scratch) +
                                                  (keys_bytes + scratch_alignment - 1) / scratch_alignment *
                                                      scratch_alignment);
    // The lambda copies pointers and sizes, not keys, so the keys and scratch must stay valid
    // until the queued operation has run.
    detail::enqueue_on(
        s, operation_kind::sort, "cub::DeviceRadixSort::SortKeys",
        [in, out, spare, counts, n, begin_bit, end_bit] { sort_now(in, out, spare, counts, n, begin_bit, end_bit); });
    return cudaSuccess;
}

}  // namespace

cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint8_t* in, std::uint8_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept
{
    return sort(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
}
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint16_t* in, std::uint16_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept
{
    return sort(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
}
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const std::uint32_t* in, std::uint32_t* out,
                            int count, int begin_bit, int end_bit, cudaStream_t stream) noexcept
{
    return sort(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
}
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const float* in, float* out, int count,
                            int begin_bit, int end_bit, cudaStream_t stream) noexcept
{
    return sort(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
}
cudaError_t radix_sort_keys(void* scratch, std::size_t& scratch_bytes, const double* in, double* out, int count,
                            int begin_bit, int end_bit, cudaStream_t stream) noexcept
{
    return sort(scratch, scratch_bytes, in, out, count, begin_bit, end_bit, stream);
}

}  // namespace halvex_cuda

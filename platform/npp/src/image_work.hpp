#pragma once
// What every image function of the stand-in shares: argument checks made before anything is queued, row access
// with a byte step, and queueing the pixel work on the context's stream.
#include <npp.h>

#include <cstddef>
#include <functional>
#include <type_traits>

namespace halvex_npp::detail {

/// Rows of a one-channel image step bytes apart.
template <class T>
struct image_rows {
    T* base;
    int step;
    T* row(int y) const
    {
        using byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
        return reinterpret_cast<T*>(reinterpret_cast<byte*>(base) + std::ptrdiff_t{y} * step);
    }
};

template <class T>
image_rows<T> rows_of(T* base, int step)
{
    return {base, step};
}

template <class T>
image_rows<const T> rows_of(const T* base, int step)
{
    return {base, step};
}

/// A region of positive size.
NppStatus check_size(NppiSize size) noexcept;
/// A device image of pixel_bytes-sized pixels covering size: not null, step wide enough, reachable by the device.
NppStatus check_image(const void* data, int step, NppiSize size, std::size_t pixel_bytes) noexcept;
/// Device memory of bytes (a result cell or a scratch buffer): not null and reachable by the device.
NppStatus check_device(const void* data, std::size_t bytes) noexcept;
/// Queues work on the context's stream, where it runs in order with the stream's kernels and copies.
NppStatus queue_on(const NppStreamContext& ctx, std::function<void()> work) noexcept;

/// The first failure of several checks, or NPP_SUCCESS.
template <class... S>
NppStatus first_failure(S... statuses) noexcept
{
    NppStatus result = NPP_SUCCESS;
    ((result == NPP_SUCCESS ? (result = statuses) : result), ...);
    return result;
}

}  // namespace halvex_npp::detail

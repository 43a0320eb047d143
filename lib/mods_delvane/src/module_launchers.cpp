/*
 * Validates the buffers of dark subtraction, reflectance and the spectral-radiance preparation,
 * selects the kernel instantiation for their element types and queues it on a CUDA stream. The
 * three entry points take the same path: element types are tested first, then a Launch moves the
 * buffers to the device and compares shapes, and the block count and settings follow. Nested
 * with_element calls then turn the bit widths found at run time into template arguments.
 * Launch::before has to come ahead of the kernel and Launch::after behind it, or work on the
 * buffers' own streams could overlap it. Refused arguments throw before a kernel is queued.
 */
#include <halvex/cuda/delvane/module_launchers.hpp>

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "kernels/module_kernels.hpp"

namespace halvex::cuda::delvane {
namespace {
namespace hd = ::halvex::data;
using in_ptr = std::shared_ptr<const hd::IGenericData>;
using out_ptr = std::shared_ptr<hd::IGenericData>;

// The message goes through translate as a whole, with the routine's name already in it.
[[noreturn]] void refuse(const std::string& message)
{
    throw common::exception_invalid_argument(translate(message), 1);
}

// Matches writable elements only, so a buffer of const elements is refused as a target. Null gives
// false, which lets bits_of report a missing buffer as 0.
template <typename T>
bool is_output(const hd::IGenericData* item)
{
    return dynamic_cast<const hd::GenericData<T>*>(item) != nullptr;
}

// Inputs may have const or writable elements, so a cube that is still being processed can serve as
// a reference as well as a stored one.
template <typename T>
bool is_input(const hd::IGenericData* item)
{
    return dynamic_cast<const hd::GenericData<const T>*>(item) != nullptr ||
           dynamic_cast<const hd::GenericData<T>*>(item) != nullptr;
}

/// 8 for 8-bit, 16 for 16-bit, 0 for anything else (a missing buffer too).
template <bool Output>
int bits_of(const hd::IGenericData* item)
{
    if (Output ? is_output<unsigned char>(item) : is_input<unsigned char>(item))
        return 8;
    if (Output ? is_output<unsigned short>(item) : is_input<unsigned short>(item))
        return 16;
    return 0;
}

/// Calls f with a value of the element type of `bits` (8 or 16).
template <typename F>
void with_element(int bits, F&& f)
{
    // Whatever is not 8 is taken as 16, so callers must refuse a width of 0 first. The value
    // passed is only a type tag for decltype. Both branches are compiled, so f must be valid for
    // both types, and each nesting level doubles the kernel instantiations needed.
    if (bits == 8)
        f(static_cast<unsigned char>(0));
    else
        f(static_cast<unsigned short>(0));
}

// Read again for each launch, so a changed setting applies from the next call on.
struct Settings {
    bool correct;
    // In counts on the 12-bit scale, also for 8-bit cubes. With 5, an 8-bit value of 10 counts as
    // 160; against a dark of 165 the difference of -5 is not flagged, against 166 the -6 sets
    // dark_flag. Either way the stored element is 0.
    int tolerance;
};

Settings read_settings()
{
    auto& settings = common::settings_file::instance("");
    const auto node = settings.get_property("dark_underflow_tolerance_counts");
    return {settings.get("correct_ref_integration_time", false),
            common::pugixml::evaluate_attribute<int>(node.node().attribute("value"), 5)};
}

/// Moves every buffer to the device, checks shapes and layouts, and orders the streams around one launch.
class Launch {
public:
    // Holds the buffers as plain pointers, so the entry point's shared pointers must outlive the
    // Launch. The move happens before any shape is checked: a call refused later has already moved
    // its buffers.
    Launch(const char* name, std::vector<const hd::IGenericData*> buffers) : name_(name), buffers_(std::move(buffers))
    {
        for (const auto* item : buffers_)
            item->moveTo(hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
    }

    [[noreturn]] void refuse_with(const char* what) const { refuse(std::string(what) + " (" + name_ + ")"); }

    /// Each of `items` has the dims of `shape`; each info layer those of its plane with one channel.
    void check_shapes(const hd::IGenericData& shape, std::initializer_list<const hd::IGenericData*> items,
                      std::initializer_list<const hd::IGenericData*> infos) const
    {
        // The kernels index the references with the dims of the cube or frame, so a smaller one
        // would be read past its end.
        for (const auto* item : items)
            if (item->getColumns() != shape.getColumns() || item->getRows() != shape.getRows() ||
                item->getChannels() != shape.getChannels())
                refuse_with("reference dims differ");
        for (const auto* info : infos)
            if (info->getColumns() != shape.getColumns() || info->getRows() != shape.getRows() ||
                info->getChannels() != 1)
                refuse_with("info dims differ");
        // Covers the buffers given to the constructor, including the one that supplies the shape,
        // and not just the two lists.
        for (const auto* item : buffers_)
            if (item->getMemoryLayout() != hd::RowColumnChannel)
                refuse_with("buffer not in row-column-channel layout");
        // Protects the narrowing to unsigned int in dims_of. Testing the shape is enough, as the
        // other buffers have just been found equal to it or to one channel of it.
        if (shape.getColumns() > UINT32_MAX || shape.getRows() > UINT32_MAX || shape.getChannels() > UINT32_MAX)
            refuse_with("buffer too large");
    }

    /// Blocks of 256 threads for `threads`; refuses more than a one-dimensional grid holds.
    unsigned int blocks_for(std::uint64_t threads) const
    {
        // Rounds up, so a partly filled last block still runs: 256 threads give 1 block, 257 give
        // (257 + 255) / 256 = 2, and 0 give 0. Thread indices beyond the last element can
        // therefore occur and the kernel has to skip them.
        const std::uint64_t blocks = (threads + kernels::module_block_threads - 1) / kernels::module_block_threads;
        // The bound, 2^31 - 1, also guarantees that the cast below loses nothing.
        if (blocks > (std::uint64_t{1} << 31) - 1)
            refuse_with("buffer too large");
        return static_cast<unsigned int>(blocks);
    }

    /// The launch stream waits for the work pending on the other buffers' streams.
    void before(cudaStream_t stream) const
    {
        for (const auto* item : buffers_)
            data::MemoryCudaOptimized::wait_for_stream(stream, item->get_cuda_stream());
    }

    /// The other buffers' streams wait for the launch: their readers see the results, and a buffer dropped by its
    /// caller is reused only after the kernel.
    void after(cudaStream_t stream) const
    {
        // The arguments are swapped compared with before(): the first stream is the one that waits
        // for the second.
        for (const auto* item : buffers_)
            data::MemoryCudaOptimized::wait_for_stream(item->get_cuda_stream(), stream);
    }

private:
    // Not copied, so it must point to text that outlives the object; the callers pass string
    // literals.
    const char* name_;
    std::vector<const hd::IGenericData*> buffers_;
};

// The cast to a reference throws std::bad_cast when T is not the buffer's writable element type.
// The is_output and bits_of tests made earlier rule that out.
template <typename T>
T* out_device(const out_ptr& item)
{
    return static_cast<T*>(dynamic_cast<hd::GenericData<T>&>(*item).memory()->get_mutable_device());
}

// Unlike out_device this cast is unchecked: T must be the type that is_input or bits_of found, or
// the kernel would read the elements with the wrong width.
template <typename T>
const T* in_device(const in_ptr& item)
{
    return static_cast<const T*>(item->get_const_device_anonymous());
}

// The order is columns, rows, channels, although channels vary fastest in memory. A cube of 480
// rows, 640 columns and 100 channels gives (640, 480, 100), its info layer (640, 480, 1).
dim3 dims_of(const hd::IGenericData& item)
{
    return dim3(static_cast<unsigned int>(item.getColumns()), static_cast<unsigned int>(item.getRows()),
                static_cast<unsigned int>(item.getChannels()));
}
}  // namespace

// Works in place: the cube holds the raw counts on entry and the subtracted ones afterwards, so a
// second call would subtract the dark again. Cube and dark may differ in width, because the
// arithmetic brings 8-bit values to the 12-bit scale.
void cudaDarkSubtract(out_ptr cube, out_ptr info, in_ptr dark, in_ptr dark_info, double factor,
                      std::optional<cudaStream_t> stream)
{
    const int cube_bits = bits_of<true>(cube.get());
    if (cube_bits == 0)
        refuse("invalid cube pixelformat (cudaDarkSubtract)");
    if (!is_output<unsigned short>(info.get()))
        refuse("invalid info pixelformat (cudaDarkSubtract)");
    const int dark_bits = bits_of<false>(dark.get());
    if (dark_bits == 0)
        refuse("invalid dark cube pixelformat (cudaDarkSubtract)");
    if (!is_input<unsigned short>(dark_info.get()))
        refuse("invalid dark info pixelformat (cudaDarkSubtract)");
    const Launch launch("cudaDarkSubtract", {cube.get(), info.get(), dark.get(), dark_info.get()});
    launch.check_shapes(*cube, {dark.get()}, {info.get(), dark_info.get()});
    // The info layer has one channel, so its length is the number of pixels, and each thread loops
    // over the channels of its pixel. 640 by 480 pixels are 307200 threads in 1200 blocks.
    const unsigned int blocks = launch.blocks_for(info->length());
    // Without a stream from the caller the launch uses the cube's own, which keeps it in order
    // with other work queued there.
    const cudaStream_t on = stream.value_or(cube->get_cuda_stream());
    const Settings settings = read_settings();
    if (blocks == 0)
        return;  // a grid of no blocks is refused
    launch.before(on);
    // The outer call fixes the cube's type and the inner one the dark's, giving four possible
    // kernels.
    with_element(cube_bits, [&](auto cube_tag) {
        using Cube = decltype(cube_tag);
        with_element(dark_bits, [&](auto dark_tag) {
            using Dark = decltype(dark_tag);
            kernels::launch_dark_subtract<Cube, Dark>(out_device<Cube>(cube), out_device<unsigned short>(info),
                                                      in_device<Dark>(dark), in_device<unsigned short>(dark_info),
                                                      settings.tolerance, settings.correct, static_cast<float>(factor),
                                                      dims_of(*cube), dims_of(*info), blocks, on);
        });
    });
    launch.after(on);
}

// Works in place on a 16-bit cube only, as the result is in units of 1/10000. With a signal of
// 1100, dark 100, white 2100, white-dark 100 and no correction it is 1000 * 10000 / 2000 = 5000, a
// reflectance of one half.
void cudaReflectance(out_ptr cube, out_ptr info, in_ptr dark, in_ptr dark_info, in_ptr white, in_ptr white_info,
                     in_ptr white_dark, in_ptr white_dark_info, double dark_factor, double white_factor,
                     double white_dark_factor, std::optional<cudaStream_t> stream)
{
    if (!is_output<unsigned short>(cube.get()))
        refuse("invalid cube pixelformat (cudaReflectance)");
    if (!is_output<unsigned short>(info.get()))
        refuse("invalid info pixelformat (cudaReflectance)");
    const int dark_bits = bits_of<false>(dark.get());
    if (dark_bits == 0)
        refuse("invalid dark cube pixelformat (cudaReflectance)");
    if (!is_input<unsigned short>(dark_info.get()))
        refuse("invalid dark info pixelformat (cudaReflectance)");
    // The three references are tested separately and may have different widths, hence the three
    // nested selections and eight possible kernels further down.
    const int white_bits = bits_of<false>(white.get());
    if (white_bits == 0)
        refuse("invalid white cube pixelformat (cudaReflectance)");
    if (!is_input<unsigned short>(white_info.get()))
        refuse("invalid white info pixelformat (cudaReflectance)");
    const int white_dark_bits = bits_of<false>(white_dark.get());
    if (white_dark_bits == 0)
        refuse("invalid white_dark cube pixelformat (cudaReflectance)");
    if (!is_input<unsigned short>(white_dark_info.get()))
        refuse("invalid white_dark info pixelformat (cudaReflectance)");
    const Launch launch("cudaReflectance", {cube.get(), info.get(), dark.get(), dark_info.get(), white.get(),
                                            white_info.get(), white_dark.get(), white_dark_info.get()});
    launch.check_shapes(*cube, {dark.get(), white.get(), white_dark.get()},
                        {info.get(), dark_info.get(), white_info.get(), white_dark_info.get()});
    const unsigned int blocks = launch.blocks_for(info->length());
    const cudaStream_t on = stream.value_or(cube->get_cuda_stream());
    const Settings settings = read_settings();
    // Placed after the checks, so wrong types or shapes are refused even for an empty cube.
    if (blocks == 0)
        return;
    launch.before(on);
    with_element(dark_bits, [&](auto dark_tag) {
        using Dark = decltype(dark_tag);
        with_element(white_bits, [&](auto white_tag) {
            using White = decltype(white_tag);
            with_element(white_dark_bits, [&](auto white_dark_tag) {
                using WhiteDark = decltype(white_dark_tag);
                // The three factors are neighbouring floats in the order dark, white, white-dark,
                // so a swap would compile unnoticed. reference_counts and reflectance ignore their
                // factor unless settings.correct is set.
                kernels::launch_reflectance<Dark, White, WhiteDark>(
                    out_device<unsigned short>(cube), out_device<unsigned short>(info), in_device<Dark>(dark),
                    in_device<unsigned short>(dark_info), in_device<White>(white),
                    in_device<unsigned short>(white_info), in_device<WhiteDark>(white_dark),
                    in_device<unsigned short>(white_dark_info), settings.tolerance, settings.correct,
                    static_cast<float>(dark_factor), static_cast<float>(white_factor),
                    static_cast<float>(white_dark_factor), dims_of(*cube), dims_of(*info), blocks, on);
            });
        });
    });
    launch.after(on);
}

// Writes to a separate float frame and takes the raw frame as input, so unlike the other two
// routines it does not overwrite its source.
void cudaPrepareSprad(out_ptr processed, out_ptr processed_info, in_ptr raw, in_ptr dark, in_ptr dark_info,
                      in_ptr white, in_ptr white_info, in_ptr white_dark, in_ptr white_dark_info, double dark_factor,
                      double scale, std::optional<cudaStream_t> stream)
{
    if (!is_output<float>(processed.get()))
        refuse("invalid processed raw pixelformat (cudaPrepareSprad)");
    if (!is_output<unsigned short>(processed_info.get()))
        refuse("invalid processed info pixelformat (cudaPrepareSprad)");
    const int raw_bits = bits_of<false>(raw.get());
    if (raw_bits == 0)
        refuse("invalid raw pixelformat (cudaPrepareSprad)");
    const int dark_bits = bits_of<false>(dark.get());
    if (dark_bits == 0)
        refuse("invalid dark raw pixelformat (cudaPrepareSprad)");
    if (!is_input<unsigned short>(dark_info.get()))
        refuse("invalid dark info pixelformat (cudaPrepareSprad)");
    const int white_bits = bits_of<false>(white.get());
    if (white_bits == 0)
        refuse("invalid sprad white raw pixelformat (cudaPrepareSprad)");
    if (!is_input<unsigned short>(white_info.get()))
        refuse("invalid sprad white info pixelformat (cudaPrepareSprad)");
    const int white_dark_bits = bits_of<false>(white_dark.get());
    if (white_dark_bits == 0)
        refuse("invalid sprad dark raw pixelformat (cudaPrepareSprad)");
    if (!is_input<unsigned short>(white_dark_info.get()))
        refuse("invalid sprad dark info pixelformat (cudaPrepareSprad)");
    // launch_sprad has a single Reference type for the white and its dark, so the widths must
    // agree; the selection below then looks at white_bits alone.
    if (white_bits != white_dark_bits)
        refuse("sprad refrences pixelformats not equal (cudaPrepareSprad)");
    const Launch launch("cudaPrepareSprad",
                        {processed.get(), processed_info.get(), raw.get(), dark.get(), dark_info.get(), white.get(),
                         white_info.get(), white_dark.get(), white_dark_info.get()});
    // Every buffer is read and written at the processed frame's element index.
    launch.check_shapes(*processed,
                        {processed_info.get(), raw.get(), dark.get(), dark_info.get(), white.get(), white_info.get(),
                         white_dark.get(), white_dark_info.get()},
                        {});
    // One thread per element here, not per pixel: the length includes the channels. A one-channel
    // frame of 2048 by 1088 has 2228224 elements and needs 8704 blocks.
    const unsigned int blocks = launch.blocks_for(processed->length());
    const cudaStream_t on = stream.value_or(processed->get_cuda_stream());
    const Settings settings = read_settings();
    if (blocks == 0)
        return;
    launch.before(on);
    with_element(raw_bits, [&](auto raw_tag) {
        using Raw = decltype(raw_tag);
        with_element(dark_bits, [&](auto dark_tag) {
            using Dark = decltype(dark_tag);
            with_element(white_bits, [&](auto reference_tag) {
                using Reference = decltype(reference_tag);
                kernels::launch_sprad<Raw, Dark, Reference>(
                    out_device<float>(processed), out_device<unsigned short>(processed_info), in_device<Raw>(raw),
                    in_device<Dark>(dark), in_device<unsigned short>(dark_info), in_device<Reference>(white),
                    in_device<unsigned short>(white_info), in_device<Reference>(white_dark),
                    in_device<unsigned short>(white_dark_info), settings.tolerance, settings.correct,
                    static_cast<float>(dark_factor), static_cast<float>(scale), dims_of(*processed),
                    dims_of(*processed_info), blocks, on);
            });
        });
    });
    // Must follow the launch, since a wait queued earlier would not cover the kernel. It includes
    // the input buffers, whose memory the kernel may still be reading when this function returns.
    launch.after(on);
}
}  // namespace halvex::cuda::delvane

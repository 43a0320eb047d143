/*
 * Builds a cube from a raw frame and a lookup table on the GPU, with optional raw info and
 * factors, and gathers flags into an info layer. Inputs are moved to the device and checked, then
 * one kernel writes the cube and a flag word per voxel on the cube's stream, and a second reduces
 * those words into the info layer on the info layer's stream. Stream waits order the two kernels
 * and the inputs' pending work, and must stay around the launches as they stand. Run-time element
 * types become template arguments in Launch.
 */
#include <halvex/cuda/delvane/cubalize.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_data.hpp>

#include "kernels/cubalize.hpp"
#include "lut_apply_checks.hpp"

namespace halvex::cuda::delvane {
namespace {
namespace hd = ::halvex::data;
namespace dp = ::halvex::delvane_processing;
using kernels::lut_record;

// The table's device memory is read through lut_record while the host fills lut_data_t, so both
// must agree byte for byte. A field moved or resized in one of them stops the build here instead
// of shifting coordinates and weights on the device.
static_assert(sizeof(lut_record) == sizeof(delvane_common::lut_data_t) &&
              offsetof(lut_record, w0) == offsetof(delvane_common::lut_data_t, w0) &&
              offsetof(lut_record, x1) == offsetof(delvane_common::lut_data_t, x1) &&
              offsetof(lut_record, w1) == offsetof(delvane_common::lut_data_t, w1));

// The message is translated at the throw, so callers pass the plain literal.
[[noreturn]] void refuse(const char* message)
{
    throw common::exception_invalid_argument(translate(message), 1);
}

// Null stands for an optional input that was not given and is skipped.
void move_to_device(const hd::IGenericData* item)
{
    if (item != nullptr)
        item->moveTo(hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
}

// An absent optional buffer passes, so the caller can test all six alike.
bool row_column_channel(const hd::IGenericData* item)
{
    return item == nullptr || item->getMemoryLayout() == hd::RowColumnChannel;
}

// The item must not be null. The cast to a reference throws std::bad_cast when the buffer's
// element type is not T, so a wrong type never reaches a kernel as a bare pointer.
template <typename T>
T* mutable_device(const std::shared_ptr<hd::IGenericData>& item)
{
    return static_cast<T*>(dynamic_cast<hd::GenericData<T>&>(*item).memory()->get_mutable_device());
}

// Unlike mutable_device, this goes through an untyped pointer and checks nothing: T has to match
// the element type already established. That is also what lets the table be read as lut_record. An
// absent input becomes a null pointer.
template <typename T>
const T* const_device(const std::shared_ptr<const hd::IGenericData>& item)
{
    return item ? static_cast<const T*>(item->get_const_device_anonymous()) : nullptr;
}

/// The launch for one pair of element types, once every pointer is at hand.
struct Launch {
    // Held by reference, so a Launch must not outlive the checked inputs; it is built and called
    // in one expression.
    const dp::detail::ApplyInputs& in;
    unsigned short* voxel_info;
    dim3 cube_dims;
    dim3 raw_dims;
    dim3 lut_dims;
    // The selected channel, or -1 when the caller chose none.
    int channel;
    unsigned int blocks;
    cudaStream_t stream;

    template <typename Cube, typename Raw>
    void run() const
    {
        auto* cube = mutable_device<Cube>(in.cube);
        kernels::launch_cubalize<Cube, Raw>(cube, voxel_info, const_device<Raw>(in.raw),
                                            const_device<lut_record>(in.lut), const_device<unsigned short>(in.raw_info),
                                            const_device<float>(in.factors), cube_dims, raw_dims, lut_dims, channel,
                                            blocks, stream);
    }

    // Second half of the type dispatch: the cube type is fixed by operator(), the raw type here.
    // Three by three element types give nine instantiations of run, and a new Element value needs
    // a case in both switches.
    template <typename Cube>
    void for_raw() const
    {
        switch (in.raw_element) {
        case dp::detail::Element::u8: run<Cube, unsigned char>(); break;
        case dp::detail::Element::u16: run<Cube, unsigned short>(); break;
        case dp::detail::Element::f32: run<Cube, float>(); break;
        }
    }

    void operator()() const
    {
        switch (in.cube_element) {
        case dp::detail::Element::u8: for_raw<unsigned char>(); break;
        case dp::detail::Element::u16: for_raw<unsigned short>(); break;
        case dp::detail::Element::f32: for_raw<float>(); break;
        }
    }
};

// A one-dimensional grid holds at most 2^31 - 1 blocks.
constexpr std::uint64_t max_elements = ((std::uint64_t{1} << 31) - 1) * kernels::block_threads;
}  // namespace

// Maps columns, rows and channels to x, y and z. The casts cut sizes to 32 bits, so large extents
// have to be refused beforehand; the item must not be null.
dim3 dim3_from_generic_data(const std::shared_ptr<const hd::IGenericData>& item)
{
    return dim3(static_cast<unsigned int>(item->getColumns()), static_cast<unsigned int>(item->getRows()),
                static_cast<unsigned int>(item->getChannels()));
}

void cudaCubalizePrepared(std::shared_ptr<hd::IGenericData> cube, std::shared_ptr<hd::IGenericData> info,
                          std::shared_ptr<const hd::IGenericData> raw, std::shared_ptr<const hd::IGenericData> lut,
                          std::shared_ptr<const hd::IGenericData> raw_info,
                          std::shared_ptr<const hd::IGenericData> factors, std::optional<unsigned long> channel)
{
    // The four required buffers are tested before anything is moved or dereferenced; raw info and
    // factors may be null.
    if (!cube)
        refuse("invalid cube pixelformat (cudaCubalizePrepared)");
    if (!info)
        refuse("invalid info pixelformat (cudaCubalizePrepared)");
    if (!raw)
        refuse("invalid raw pixelformat (cudaCubalizePrepared)");
    if (!lut)
        refuse("invalid lut pixelformat (cudaCubalizePrepared)");
    // Frames read from files sit in host memory: every buffer goes to the device first.
    for (const hd::IGenericData* item :
         {static_cast<const hd::IGenericData*>(cube.get()), static_cast<const hd::IGenericData*>(info.get()), raw.get(),
          lut.get(), raw_info.get(), factors.get()})
        move_to_device(item);
    // The shared pointers are moved into the result, so from here on only `in` may be used, not
    // the parameters. `channel` is passed as a copy and stays readable.
    const auto in = dp::detail::check_apply_inputs(std::move(cube), std::move(info), std::move(raw), std::move(lut),
                                                   std::move(raw_info), std::move(factors), channel);
    // The kernels index every buffer as row, column, channel.
    if (!row_column_channel(in.cube.get()) || !row_column_channel(in.info.get()) || !row_column_channel(in.raw.get()) ||
        !row_column_channel(in.lut.get()) || !row_column_channel(in.raw_info.get()) ||
        !row_column_channel(in.factors.get()))
        refuse("buffer not in row-column-channel layout (cudaCubalizePrepared)");
    // The kernel reads raw info at the raw frame's element indices.
    if (in.raw_info && in.raw_info->getChannels() != in.raw->getChannels())
        refuse("raw info dims differ from the raw frame (cudaCubalizePrepared)");
    // Counted in 64 bits so that the limits are tested before any narrowing. The bound on elements
    // keeps the block count within a grid, and the one on pixels leaves room to add block_threads
    // without wrapping 32 bits.
    const std::uint64_t elements = in.cube->length();
    const std::uint64_t pixels = in.cube->getColumns() * in.cube->getRows();
    if (elements > max_elements || pixels > UINT32_MAX - kernels::block_threads || in.raw->getColumns() > UINT32_MAX ||
        in.raw->getRows() > UINT32_MAX || in.raw->getChannels() > UINT32_MAX || in.info->getColumns() > UINT32_MAX ||
        in.info->getChannels() > UINT32_MAX)
        refuse("cube too large (cudaCubalizePrepared)");

    const dim3 raw_dims = dim3_from_generic_data(in.raw);
    const dim3 cube_dims = dim3_from_generic_data(in.cube);
    const dim3 info_dims = dim3_from_generic_data(in.info);
    const dim3 lut_dims = dim3_from_generic_data(in.lut);
    if (elements == 0)
        return;  // a grid of no blocks is refused

    const cudaStream_t stream = in.cube->get_cuda_stream();
    const cudaStream_t info_stream = in.info->get_cuda_stream();
    // The voxel flags are last read on the info layer's stream, so their block is released in that stream's order.
    const std::uint64_t voxel_dims[3] = {cube_dims.x, cube_dims.y, cube_dims.z};
    auto voxel_info = hd::GenericData<unsigned short>::create(
        voxel_dims, hd::MemoryFactory::FactoryArgs{hd::CudaOptimized, info_stream}, false, hd::RowColumnChannel);
    // Inputs with work pending on their own streams are read after it.
    for (const auto* input : {in.raw.get(), in.lut.get(), in.raw_info.get(), in.factors.get()})
        if (input != nullptr)
            data::MemoryCudaOptimized::wait_for_stream(stream, input->get_cuda_stream());

    auto* voxels = static_cast<unsigned short*>(voxel_info->memory()->get_mutable_device());
    auto* info_words = mutable_device<unsigned short>(in.info);
    const int selected = channel ? static_cast<int>(*channel) : -1;
    // Rounded up so a partly filled last block still runs: with 256 threads to a block, 1000
    // elements would give 1255 / 256 = 4 blocks.
    const auto blocks = static_cast<unsigned int>((elements + kernels::block_threads - 1) / kernels::block_threads);
    Launch{in, voxels, cube_dims, raw_dims, lut_dims, selected, blocks, stream}();
    // A released block is reused in the order of its own stream: the inputs' streams wait for the kernel, so a
    // caller may drop an input at once.
    for (const auto* input : {in.raw.get(), in.lut.get(), in.raw_info.get(), in.factors.get()})
        if (input != nullptr)
            data::MemoryCudaOptimized::wait_for_stream(input->get_cuda_stream(), stream);

    // The reduction reads the voxel flags the cube kernel writes on another stream, so it must be
    // queued behind that kernel.
    data::MemoryCudaOptimized::wait_for_stream(info_stream, stream);
    kernels::launch_reduce_info(voxels, info_words, cube_dims, info_dims, static_cast<unsigned int>(pixels),
                                info_stream);
    // Reading either result completes the whole call: no kernel of it stays queued behind a cube that was read.
    data::MemoryCudaOptimized::wait_for_stream(stream, info_stream);
}

// The plain form: without raw info and factors, the kernel receives null pointers for both.
void cudaCubalize(std::shared_ptr<hd::IGenericData> cube, std::shared_ptr<hd::IGenericData> info,
                  std::shared_ptr<const hd::IGenericData> raw, std::shared_ptr<const hd::IGenericData> lut,
                  std::optional<unsigned long> channel)
{
    cudaCubalizePrepared(std::move(cube), std::move(info), std::move(raw), std::move(lut), nullptr, nullptr, channel);
}
}  // namespace halvex::cuda::delvane

/*
 * Applies a look-up table to a raw frame on the GPU and returns the cube with its info layer.
 * process is the short form of processPrepared without raw info and factors. processPrepared
 * checks the inputs, allocates both outputs from the table's dimensions, and hands everything to
 * cudaCubalizePrepared, which fills them.
 */
#include <halvex/cuda/delvane/gpu_lut_processor.hpp>

#include <utility>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/cuda/delvane/cubalize.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "lut_apply_checks.hpp"

namespace halvex::cuda::delvane {
namespace hd = ::halvex::data;
namespace dc = ::halvex::delvane_common;
namespace detail = ::halvex::delvane_processing::detail;

dc::cubalize_return_t GpuLutProcessor::process(std::shared_ptr<const hd::IGenericData> raw,
                                               std::shared_ptr<const hd::IGenericData> lut, const dc::offsets& offsets,
                                               dc::ProcessingDataType type, std::optional<unsigned long> channel) const
{
    return processPrepared(std::move(raw), nullptr, nullptr, std::move(lut), offsets, type, channel);
}

dc::cubalize_return_t GpuLutProcessor::processPrepared(std::shared_ptr<const hd::IGenericData> raw,
                                                       std::shared_ptr<const hd::IGenericData> raw_info,
                                                       std::shared_ptr<const hd::IGenericData> factors,
                                                       std::shared_ptr<const hd::IGenericData> lut,
                                                       const dc::offsets& offsets, dc::ProcessingDataType type,
                                                       std::optional<unsigned long> channel) const
{
    // Must come first: it refuses a null table, which the allocations below dereference, and it
    // settles the cube's element type.
    const detail::Element element = detail::check_before_allocation(raw.get(), raw_info.get(), lut.get(), offsets, type,
                                                                    channel);
    auto cube = detail::make_cube(element, *lut, channel.has_value(),
                                  hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
    // The info layer gets CudaOptimized memory only if cudaUse reports true, otherwise the default
    // arguments; the cube requests it unconditionally.
    hd::MemoryFactory::FactoryArgs info_args;
    if (common::cudaUse(false))
        info_args.type = hd::CudaOptimized;
    auto info = detail::make_info_layer(offsets, *lut, info_args);
    // The outputs are passed as copies of the pointers, because they are still needed for the
    // return value; the inputs are moved, being done with here.
    cudaCubalizePrepared(cube, info, std::move(raw), std::move(lut), std::move(raw_info), std::move(factors), channel);
    return {std::move(cube), std::move(info)};
}
}  // namespace halvex::cuda::delvane

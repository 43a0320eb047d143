#pragma once
// The look-up-table processor on the GPU.
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/delvane_common/lut_processor.hpp>

namespace halvex::cuda::delvane {
/// Applies a look-up table on the GPU: the cube and the info layer come back in memory of type 2 with their work
/// queued on their streams, bit for bit the host processor's. Holds no data: any number of threads may call it.
class HALVEX_EXPORT GpuLutProcessor final : public delvane_common::ILutProcessor {
public:
    delvane_common::cubalize_return_t process(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                              std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                              const delvane_common::offsets& offsets,
                                              delvane_common::ProcessingDataType type,
                                              std::optional<unsigned long> channel) const override;
    /// See ILutProcessor. Refusals before anything is allocated are the host processor's; then those of
    /// cudaCubalizePrepared.
    delvane_common::cubalize_return_t processPrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                                      const delvane_common::offsets& offsets,
                                                      delvane_common::ProcessingDataType type,
                                                      std::optional<unsigned long> channel) const override;
};
}  // namespace halvex::cuda::delvane

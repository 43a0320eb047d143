#pragma once
// The look-up-table processor on the host: the cube rows run as jobs of the processing pool.
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/delvane_common/lut_processor.hpp>

namespace halvex::delvane_processing {
/// Applies a look-up table on the host, one processing-pool job per table row; the GPU processor computes the same
/// bits. Holds no data: any number of threads may call it at once.
class HALVEX_EXPORT CpuLutProcessor final : public delvane_common::ILutProcessor {
public:
    delvane_common::cubalize_return_t process(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                              std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                              const delvane_common::offsets& offsets,
                                              delvane_common::ProcessingDataType type,
                                              std::optional<unsigned long> channel) const override;
    /// A new cube and info layer in host memory; see ILutProcessor. Refusals, each exception_invalid_argument before
    /// anything is allocated: a type outside the four, a missing raw frame or table, a selected channel past the
    /// table's, raw info of other dims than the frame, an info image of the offsets not of the cube's columns and
    /// rows; then those of cubalizePrepared.
    delvane_common::cubalize_return_t processPrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                                      const delvane_common::offsets& offsets,
                                                      delvane_common::ProcessingDataType type,
                                                      std::optional<unsigned long> channel) const override;

    /// The compact host form of a table that stays unchanged while the form is used: per cube pixel, the distinct
    /// sample positions of its records, each interpolated once per cube. Made on oneTBB's workers; null when the
    /// table has none (not a read-only table in row-column-channel layout, or a pixel with more than 255 positions).
    struct HostForm;
    static std::shared_ptr<const HostForm> prepare(const std::shared_ptr<const ::halvex::data::IGenericData>& lut);
    /// processPrepared through `form`, the host form of `lut` (may be null): the same cube and info layer, the same
    /// refusals.
    delvane_common::cubalize_return_t processPrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                                      std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                                      const std::shared_ptr<const HostForm>& form,
                                                      const delvane_common::offsets& offsets,
                                                      delvane_common::ProcessingDataType type,
                                                      std::optional<unsigned long> channel) const;

    /// Writes `cube` (8-bit, 16-bit or float; the table's dims, one channel with `channel`) and ORs the flags into
    /// channel 0 of `info` (16-bit, the cube's columns and rows). Throws exception_invalid_argument for buffers of
    /// another element type or shape, before anything is written.
    void cubalizePrepared(std::shared_ptr<::halvex::data::IGenericData> cube,
                          std::shared_ptr<::halvex::data::IGenericData> info,
                          std::shared_ptr<const ::halvex::data::IGenericData> raw,
                          std::shared_ptr<const ::halvex::data::IGenericData> lut,
                          std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                          std::shared_ptr<const ::halvex::data::IGenericData> factors,
                          std::optional<unsigned long> channel) const;
    /// cubalizePrepared without raw info and factors.
    void cubalize(std::shared_ptr<::halvex::data::IGenericData> cube,
                  std::shared_ptr<::halvex::data::IGenericData> info,
                  std::shared_ptr<const ::halvex::data::IGenericData> raw,
                  std::shared_ptr<const ::halvex::data::IGenericData> lut, std::optional<unsigned long> channel) const;
};
}  // namespace halvex::delvane_processing

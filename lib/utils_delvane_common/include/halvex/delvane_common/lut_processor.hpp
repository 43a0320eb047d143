#pragma once
// The interface of the processors that apply the cubalize look-up table to a raw frame, and their result.
#include <memory>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>  // IGenericData
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_common/processing_data_type.hpp>

namespace halvex::delvane_common {
/// The result of every cubalize operation.
struct cubalize_return_t {
    std::shared_ptr<::halvex::data::IGenericData> cube;  ///< columns x rows x wavelengths, or one selected channel
    std::shared_ptr<::halvex::data::IGenericData> info;  ///< 16-bit flags per cube pixel; bit 0: over-illuminated
};

/// Applies a look-up table to a raw frame: the CPU and the GPU processor compute the same cube, bit for bit.
/// Implementations hold no data, so any number of threads may call them at once.
class HALVEX_EXPORT ILutProcessor {
public:
    virtual ~ILutProcessor() = default;

    /// processPrepared without raw info and factors.
    virtual cubalize_return_t process(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                      std::shared_ptr<const ::halvex::data::IGenericData> lut, const offsets& offsets,
                                      ProcessingDataType type, std::optional<unsigned long> channel) const = 0;
    /// The cube of `raw` (8-bit, 16-bit or float) through `lut`, with the flags of `raw_info` (16-bit per raw
    /// pixel) and each channel scaled by `factors` (float per LUT channel); raw info and factors come together or
    /// not at all. Only `offsets.get_info()` is read: its bits start the info layer. With `channel`, that LUT channel
    /// alone makes a one-channel cube. Throws exception_invalid_argument for inputs that do not fit.
    virtual cubalize_return_t processPrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                              std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                              std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                              std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                              const offsets& offsets, ProcessingDataType type,
                                              std::optional<unsigned long> channel) const = 0;

protected:
    ILutProcessor() = default;
    ILutProcessor(const ILutProcessor&) = default;
    ILutProcessor& operator=(const ILutProcessor&) = default;
};
}  // namespace halvex::delvane_common

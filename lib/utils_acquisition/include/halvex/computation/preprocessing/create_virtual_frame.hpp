#pragma once
#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/computation/preprocessing/preproc_operation.hpp>

namespace halvex::computation::preprocessing {
/// Inserts a new one-channel frame of T (unsigned char, unsigned short or float) of width x height under `id`,
/// in CUDA-optimised memory, unless the map holds that id already (then the map is left unchanged).
template <typename T>
class HALVEX_EXPORT CreateVirtualFrame final : public IPreprocOperation {
public:
    void apply(data_map& data) const override;
    std::string getName() const override;
    /// "virtual_frame(id: '<id>'; Size: (<width>, <height>), bits: <8|16|32>; initialize to zero: <true|false>)"
    std::string toString() const override;

    std::string id;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    /// Fill the new frame with zeros; otherwise its content is undefined.
    bool initialize = true;
};
}  // namespace halvex::computation::preprocessing

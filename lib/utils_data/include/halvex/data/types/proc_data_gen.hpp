#pragma once
// ProcDataGen: the processed-cube item.

#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/proc_data.hpp>

namespace halvex::data {

/// Holds one cube (item name "cube"); Derived. Immutable after construction.
class HALVEX_EXPORT ProcDataGen : public IProcData {
public:
    /// Throws exception_invalid_argument for a null cube.
    explicit ProcDataGen(std::shared_ptr<const Cube> cube);

    /// Writes the cube record; with `fragmented` the cube's data goes to the side file `folder`/`name`.tiff.
    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;
    const Cube* get_const_cube() const override;
    const std::shared_ptr<const Cube>& cube() const noexcept { return cube_; }

private:
    std::shared_ptr<const Cube> cube_;
};

}  // namespace halvex::data

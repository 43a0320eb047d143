#include <halvex/data/types/proc_data_gen.hpp>

#include <string>

#include <halvex/common/exceptions.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

ProcDataGen::ProcDataGen(std::shared_ptr<const Cube> cube) : cube_(std::move(cube))
{
    if (!cube_) {
        throw common::exception_invalid_argument(std::string("a processed-data item needs a cube"), 1);
    }
}

flatbuffers::Offset<fb::DataVectorElement> ProcDataGen::write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                              std::string name, std::string folder) const
{
    // The cube value keeps no bit depth of its own yet; 16 is what readers assume when none is stored.
    const auto record = detail::write_cube(builder, *cube_, cube_->bit_depth(), fragmented, name, folder);
    return detail::wrap_element(builder, fb::Data_Cube, record.Union());
}

DataPersistancy ProcDataGen::getDataPersistancy() const
{
    return Derived;
}

const Cube* ProcDataGen::get_const_cube() const
{
    return cube_.get();
}

}  // namespace halvex::data

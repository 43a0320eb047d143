#pragma once
// IProcData: processed data, the item that holds a measurement's cube.

#include <halvex/common/export.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/data.hpp>

namespace halvex::data {

/// Processed data; its persistence class is Derived.
class HALVEX_EXPORT IProcData : public IData {
public:
    /// The held cube, not owned by the caller; valid while the item lives.
    virtual const Cube* get_const_cube() const = 0;
};

}  // namespace halvex::data

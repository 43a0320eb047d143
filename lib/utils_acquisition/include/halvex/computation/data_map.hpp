#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <halvex/data/fwd.hpp>

namespace halvex::computation {
/// The items of one frame set or measurement by name: averaging and preprocessing work on this shape.
using data_map = std::map<std::string, std::vector<std::shared_ptr<const data::IData>>>;
}  // namespace halvex::computation

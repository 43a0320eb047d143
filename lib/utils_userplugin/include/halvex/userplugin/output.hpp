#pragma once
// What one evaluation of a user plug-in hands to its caller: one record per output.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvex/data/fwd.hpp>

namespace halvex::userplugin {
/// Kinds of output, the values of `output_t::kind`.
enum output_kind : std::uint8_t {
    output_image = 0,  ///< an 8-bit image made by a display
    output_data = 1,   ///< float values computed by a calculation
};

/// One evaluated plug-in output. A plain copyable record.
struct output_t {
    std::string id;                                  ///< the output's `id` attribute; empty when it has none
    std::uint8_t kind = output_image;                ///< an `output_kind` value
    std::shared_ptr<const data::IGenericData> data;  ///< a read-only host copy of the result
    bool show = true;                                ///< the output's `show` attribute
};

/// The records of one evaluation: data outputs first, then image outputs, each in document order.
using return_t = std::vector<output_t>;
}  // namespace halvex::userplugin

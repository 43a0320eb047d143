#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/computation/data_map.hpp>
#include <halvex/computation/preprocessing/preproc_operation.hpp>

namespace halvex::computation::preprocessing {
/// The preprocessing directive of a calibration: virtual frames, then frame copies, then deletions, each phase
/// run on the global background pool. Immutable after construction; `apply` may run on several maps at once.
class HALVEX_EXPORT Preprocessor {
public:
    enum PreprocessingOperations : std::uint8_t {
        virtual_frames = 1,
        frame_copies = 2,
        frame_deletions = 3
    };
    using operation_list = std::vector<std::shared_ptr<IPreprocOperation>>;

    /// Builds the operations of a `preprocessor` element. Throws exception_xml_error for a missing required
    /// attribute or a virtual frame datatype other than "uint8", "uint16", "float32".
    explicit Preprocessor(const pugi::xml_node& node);

    /// Runs the three phases on `data`; returns when every operation has ended. When operations fail, the
    /// phase still runs to its end, the first failure is raised and later phases do not run. Copies of one
    /// phase that write the same frame, or read a frame another copy writes, run one after another in
    /// document order. Adds the "Preprocessing" profiling steps when the map holds a profiling record.
    void apply(data_map& data) const;
    /// "Preprocessing Steps:" and one line per operation, phase by phase.
    std::string toString() const;

private:
    /// Operations of a phase that must run one after another, in document order.
    using job = std::vector<std::shared_ptr<IPreprocOperation>>;

    std::map<std::string, PreprocessingOperations> phase_of_;
    std::map<PreprocessingOperations, operation_list> operations_;
    std::map<PreprocessingOperations, std::vector<job>> jobs_;
};
}  // namespace halvex::computation::preprocessing

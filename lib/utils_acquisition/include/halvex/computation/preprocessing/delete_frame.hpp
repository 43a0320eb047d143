#pragma once
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/computation/preprocessing/preproc_operation.hpp>

namespace halvex::computation::preprocessing {
/// Erases the entry `id` from the map, unless `allow_overwrite` is set and the setting
/// "overwrite_raw_frame_deletion" (read once per process) is true. A missing entry is logged as a warning.
class HALVEX_EXPORT DeleteFrame final : public IPreprocOperation {
public:
    /// Throws exception_xml_error when the element has no `id`.
    explicit DeleteFrame(const pugi::xml_node& node);

    void apply(data_map& data) const override;
    std::string getName() const override;
    std::string toString() const override;

private:
    std::string id_;
    bool allow_overwrite_ = true;
};
}  // namespace halvex::computation::preprocessing

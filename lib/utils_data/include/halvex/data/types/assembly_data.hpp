#pragma once
// AssemblyData: the software record a measurement carries.

#include <memory>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::data {

/// Version text, word-size (architecture) text and operating-system (platform) text. Immutable after construction.
class HALVEX_EXPORT AssemblyData {
public:
    AssemblyData(std::string version, std::string architecture, std::string platform);

    /// The record of the running library: its build description, "64 Bit", "linux". Built once, shared.
    static std::shared_ptr<const AssemblyData> currentAssemblyData();

    const std::string& version() const noexcept { return version_; }
    const std::string& architecture() const noexcept { return architecture_; }
    const std::string& platform() const noexcept { return platform_; }

private:
    std::string version_;
    std::string architecture_;
    std::string platform_;
};

}  // namespace halvex::data

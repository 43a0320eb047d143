/*
 * Stores version, architecture and platform strings, and hands out one shared record describing
 * the running build.
 */
#include <halvex/data/types/assembly_data.hpp>

#include <halvex/common/version.hpp>

namespace halvex::data {

AssemblyData::AssemblyData(std::string version, std::string architecture, std::string platform)
    : version_(std::move(version)), architecture_(std::move(architecture)), platform_(std::move(platform))
{
}

std::shared_ptr<const AssemblyData> AssemblyData::currentAssemblyData()
{
    // Built on the first call, once even when threads race; each later call shares it.
    static const auto current = std::make_shared<const AssemblyData>(common::version::build_description(), "64 Bit",
                                                                     "linux");
    return current;
}

}  // namespace halvex::data

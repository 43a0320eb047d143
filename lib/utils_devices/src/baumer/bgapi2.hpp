#pragma once
// The one header through which the Baumer driver reaches the Baumer GAPI SDK: our stand-in
// (platform/bgapi2), or the vendor's SDK when VUREX_BGAPI2_SDK_DIR names it.
#include <cstdint>
#include <string>

#include <bgapi2_genicam.hpp>

namespace halvex::mods::baumer::sdk {

/// Bytes of image data in a filled buffer, so a short buffer can be refused before it is read.
inline std::uint64_t filled_size(BGAPI2::Buffer* buffer)
{
    // The stand-in and the vendor SDK both answer this through their buffer's filled-size query.
    return buffer->GetSizeFilled();
}

/// The three texts of an SDK failure as the driver's log lines give them: "ExceptionType:", a gap, the type,
/// "ErrorDescription: ", the description, " in function:", a gap, the failing function. Most lines use gaps of four and
/// six blanks; the "Details: " and "Reason: " lines one blank each (`describe_short`).
inline std::string describe(const BGAPI2::Exceptions::IException& e, const char* type_gap = "    ",
                            const char* function_gap = "      ")
{
    return std::string("ExceptionType:") + type_gap + e.GetType().get() +
           "ErrorDescription: " + e.GetErrorDescription().get() + " in function:" + function_gap +
           e.GetFunctionName().get();
}

/// `lead` directly followed by the type, "ErrorDescription: ", the description, " in function:      " and the
/// failing function: the record of a failure after a lead of the caller's ("Failed to set Gain. ExceptionType:    ").
inline std::string record(const std::string& lead, const BGAPI2::Exceptions::IException& e)
{
    return lead + e.GetType().get() + "ErrorDescription: " + e.GetErrorDescription().get() +
           " in function:      " + e.GetFunctionName().get();
}

inline std::string describe_short(const BGAPI2::Exceptions::IException& e)
{
    return describe(e, " ", " ");
}

}  // namespace halvex::mods::baumer::sdk

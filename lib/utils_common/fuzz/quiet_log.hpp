#pragma once
// The fuzz targets log as the library does, but to nowhere: the default fallback, the file log, would
// write a record per rejected input to disk.
#include <memory>
#include <string>

#include <halvex/common/logger.hpp>

namespace halvex::fuzz {
class null_sink : public common::sink {
public:
    std::string get_name() const override { return "fuzz_null_sink"; }
    void log(const std::string&, common::level) override {}
    void log(const wformat&, common::level, const std::string&) override {}
    void log(const wmessage&, common::level, const std::string&) override {}
};

/// Makes the null sink the fallback; call before the first record. Returns true for use in a static.
inline bool quiet_log()
{
    common::logger::set_fallback_factory(
        []() -> std::unique_ptr<common::sink> { return std::make_unique<null_sink>(); });
    return true;
}
}  // namespace halvex::fuzz

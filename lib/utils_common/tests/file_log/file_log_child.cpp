// A program the file log tests run in a working directory of their own: it logs a few records through the
// library's logger with the file log as fallback sink, then reports on standard output what spdlog's own
// default logger looks like afterwards.
#include <iostream>
#include <string>

#include <spdlog/spdlog.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_log_sink.hpp>
#include <halvex/common/log.hpp>

int main(int argc, char** argv)
{
    const std::string marker = argc > 1 ? argv[1] : "run";
    const auto host_default = spdlog::default_logger();

    halvex::log_fatal("fatal " + marker);
    halvex::log_error("error " + marker);
    halvex::log_warning("warning " + marker);
    halvex::log_info("info " + marker);
    halvex::log_debug("debug " + marker);
    halvex::log_warning(halvex::translate("translated " + marker), "vurex_libs");

    halvex::common::spdlog direct;
    std::cout << "enabled=" << direct.enabled() << "\n";
    try {
        direct.log("bad level", halvex::common::level_from_numeric(7));
        std::cout << "bad_level=accepted\n";
    } catch (const halvex::common::exception_enum_not_handled&) {
        std::cout << "bad_level=refused\n";
    }

    halvex::get_logger()->stop();
    std::cout << "default_logger_kept=" << (spdlog::default_logger() == host_default) << "\n";
    std::cout << "registry_untouched=" << (spdlog::get("multi_sink") == nullptr) << "\n";
    return 0;
}

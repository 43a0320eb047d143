#pragma once
#include <exception>
#include <string>

#include <halvex/common/exceptions.hpp>

namespace halvex::common::detail {

/// The text a log line shows for an exception a worker thread caught: the pretty form of ours, what() of others.
inline std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const exception_base& e) {
        return e.pretty();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace halvex::common::detail

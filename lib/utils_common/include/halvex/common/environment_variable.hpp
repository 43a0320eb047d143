#pragma once
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// A named variable of the process environment with a description of what it is for. Reads the environment anew
/// at every query. Immutable after construction; copies, and moves alike, are independent.
class HALVEX_EXPORT environment_variable {
public:
    environment_variable(const std::string& name, const std::string& description);
    environment_variable(const environment_variable& other);
    /// Copies: the source keeps its texts.
    environment_variable(environment_variable&& other);
    environment_variable& operator=(const environment_variable& other);
    ~environment_variable();

    std::string get_name() const;
    std::string get_description() const;
    /// Whether the variable is set, to whatever value (the empty one included).
    bool exists() const;
    /// The value, or nothing when the variable is not set.
    std::optional<std::string> get_optional() const;
    /// The value; when the variable is not set, logs an error and throws exception_environment_variable_not_found.
    std::string get_value() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace impl {
/// The C library's view of the variable: its value, or null when it is not set. Valid until the environment changes.
HALVEX_EXPORT const char* get_env_var(const std::string& name);
/// "" for an empty description, else " Description of variable: \"<description>\"" (with the leading blank).
HALVEX_EXPORT std::string get_description_for_exception(const environment_variable& variable);
}  // namespace impl
}  // namespace halvex::common

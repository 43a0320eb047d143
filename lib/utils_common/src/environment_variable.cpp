/*
 * Looks up process environment variables through an object that pairs a name with a description.
 * The pair sits in a heap-allocated Impl that is deep-copied, so no two objects share one. The
 * value is not stored: each query goes through impl::get_env_var to the C runtime again and sees
 * later changes. A missing variable is an empty optional in one accessor, a logged error and an
 * exception in the other.
 */
#include <halvex/common/environment_variable.hpp>

#include <cstdlib>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
struct environment_variable::Impl {
    std::string name;
    std::string description;
};

environment_variable::environment_variable(const std::string& name, const std::string& description)
    : impl_(std::make_unique<Impl>(Impl{name, description}))
{
}

environment_variable::environment_variable(const environment_variable& other)
    : impl_(std::make_unique<Impl>(*other.impl_))
{
}

// The named parameter is an lvalue, so this delegates to the copy constructor. The source keeps
// its Impl and stays usable, at the price of an allocation that can throw.
environment_variable::environment_variable(environment_variable&& other) : environment_variable(other)
{
}

environment_variable& environment_variable::operator=(const environment_variable& other)
{
    if (this != &other)
        impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}

environment_variable::~environment_variable() = default;

std::string environment_variable::get_name() const
{
    return impl_->name;
}

std::string environment_variable::get_description() const
{
    return impl_->description;
}

bool environment_variable::exists() const
{
    return impl::get_env_var(impl_->name) != nullptr;
}

std::optional<std::string> environment_variable::get_optional() const
{
    const char* value = impl::get_env_var(impl_->name);
    // Only an unset variable gives nothing; one set to the empty text gives an empty string.
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string environment_variable::get_value() const
{
    if (const char* value = impl::get_env_var(impl_->name))
        return value;
    // The name and description come from code, but replacing keeps the report itself from failing.
    log_error(wformat(translate("Environment variable '{1}' not found: {2}.")) % to_wstr_replacing(impl_->name) %
                  to_wstr_replacing(impl::get_description_for_exception(*this)),
              "vurex_libs");
    throw exception_environment_variable_not_found(translate("environment variable not found exception"), 1);
}

namespace impl {
const char* get_env_var(const std::string& name)
{
    // The pointer refers to the environment's own storage, so callers copy the text before
    // anything changes the environment.
    return std::getenv(name.c_str());
}

std::string get_description_for_exception(const environment_variable& variable)
{
    const std::string description = variable.get_description();
    if (description.empty())
        return {};
    return " Description of variable: \"" + description + "\"";
}
}  // namespace impl
}  // namespace halvex::common

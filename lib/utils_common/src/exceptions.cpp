#include <halvex/common/exceptions.hpp>

#include <utility>

namespace halvex::common {
namespace {
// The class text as the constructors store it: the id read back from its message, which is the
// literal unchanged.
std::string class_text(const char* literal)
{
    return get_msgid(translate(literal));
}

constexpr const char* exception_base_text = "halvex base exception";
}  // namespace

exception_base::exception_base(const wmessage& message, unsigned code)
    : message_(message), code_(code)
{
}

exception_base::~exception_base() = default;

const char* exception_base::what() const noexcept
{
    return exception_base_text;
}

wmessage exception_base::what_localized() const
{
    return translate(exception_base_text);
}

std::string exception_base::pretty() const
{
    const auto text = get_msgid_replacing(message_);
    return text.empty() ? std::string(what()) : std::string(what()) + ": " + text;
}

exception_vector::exception_vector(std::vector<std::exception_ptr> inner, unsigned code)
    : exception_base(translate("exception vector"), code), inner_(std::move(inner))
{
}

const char* exception_vector::what() const noexcept
{
    return "exception_vector";
}

wmessage exception_vector::what_localized() const
{
    return translate("exception vector");
}

namespace {
constexpr const char* exception_implementation_error_text = "implementation error exception";
constexpr const char* exception_enum_not_handled_text = "enum not handled exception";
constexpr const char* exception_enum_conversion_failure_text = "enum conversion exception";
constexpr const char* exception_invalid_argument_text = "invalid argument exception";
constexpr const char* exception_invalid_state_text = "invalid state exception";
constexpr const char* exception_invalid_value_text = "invalid value exception";
constexpr const char* exception_lock_error_text = "lock error exception";
constexpr const char* exception_lock_timeout_text = "lock timeout exception";
constexpr const char* exception_unhandled_error_text = "unhandled exception";
constexpr const char* exception_cast_error_text = "cast exception";
constexpr const char* exception_cast_error_dynamic_text = "dynamic cast exception";
constexpr const char* exception_cast_error_overflow_text = "cast overflow exception";
constexpr const char* exception_cast_error_underflow_text = "cast underflow exception";
constexpr const char* exception_corrupted_data_text = "corrupted data exception";
constexpr const char* exception_corrupted_calibration_text = "corrupted calibration";
constexpr const char* exception_not_implemented_text = "not implemented exception";
constexpr const char* exception_cuda_general_failure_text = "CUDA API call error";
constexpr const char* exception_cuda_memory_failure_text = "CUDA memory management error / not enough GPU memory";
constexpr const char* exception_filesystem_text = "filesystem exception";
constexpr const char* exception_file_not_found_text = "file not found exception";
constexpr const char* exception_unspecified_text = "unspecified exception";
constexpr const char* exception_parse_error_text = "parse error exception";
constexpr const char* exception_incompatible_version_text = "version incompatible";
constexpr const char* exception_xml_error_text = "xml error exception";
constexpr const char* plugin_exception_text = "plug-in/mod exception";
constexpr const char* exception_hardware_malfunction_text = "hardware malfunction exception";
constexpr const char* exception_shared_lib_text = "shared lib exception";
constexpr const char* exception_environment_variable_not_found_text = "environment variable not found exception";
}  // namespace

exception_implementation_error::exception_implementation_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_implementation_error_text))
{
}

exception_implementation_error::exception_implementation_error(const std::string& text, unsigned code)
    : exception_implementation_error(translate_replacing(text), code)
{
}

const char* exception_implementation_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_implementation_error::what_localized() const
{
    return translate(exception_implementation_error_text);
}

exception_enum_not_handled::exception_enum_not_handled(const wmessage& message, unsigned code)
    : exception_implementation_error(message, code), class_text_(class_text(exception_enum_not_handled_text))
{
}

exception_enum_not_handled::exception_enum_not_handled(const std::string& text, unsigned code)
    : exception_enum_not_handled(translate_replacing(text), code)
{
}

const char* exception_enum_not_handled::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_enum_not_handled::what_localized() const
{
    return translate(exception_enum_not_handled_text);
}

exception_enum_conversion_failure::exception_enum_conversion_failure(const wmessage& message, unsigned code)
    : exception_implementation_error(message, code), class_text_(class_text(exception_enum_conversion_failure_text))
{
}

const char* exception_enum_conversion_failure::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_enum_conversion_failure::what_localized() const
{
    return translate(exception_enum_conversion_failure_text);
}

exception_invalid_argument::exception_invalid_argument(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_invalid_argument_text))
{
}

exception_invalid_argument::exception_invalid_argument(const std::string& text, unsigned code)
    : exception_invalid_argument(translate_replacing(text), code)
{
}

const char* exception_invalid_argument::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_invalid_argument::what_localized() const
{
    return translate(exception_invalid_argument_text);
}

exception_invalid_state::exception_invalid_state(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_invalid_state_text))
{
}

const char* exception_invalid_state::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_invalid_state::what_localized() const
{
    return translate(exception_invalid_state_text);
}

exception_invalid_value::exception_invalid_value(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_invalid_value_text))
{
}

const char* exception_invalid_value::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_invalid_value::what_localized() const
{
    return translate(exception_invalid_value_text);
}

exception_lock_error::exception_lock_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_lock_error_text))
{
}

const char* exception_lock_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_lock_error::what_localized() const
{
    return translate(exception_lock_error_text);
}

exception_lock_timeout::exception_lock_timeout(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_lock_timeout_text))
{
}

const char* exception_lock_timeout::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_lock_timeout::what_localized() const
{
    return translate(exception_lock_timeout_text);
}

exception_unhandled_error::exception_unhandled_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_unhandled_error_text))
{
}

const char* exception_unhandled_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_unhandled_error::what_localized() const
{
    return translate(exception_unhandled_error_text);
}

exception_cast_error::exception_cast_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_cast_error_text))
{
}

const char* exception_cast_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cast_error::what_localized() const
{
    return translate(exception_cast_error_text);
}

exception_cast_error_dynamic::exception_cast_error_dynamic(const wmessage& message, unsigned code)
    : exception_cast_error(message, code), class_text_(class_text(exception_cast_error_dynamic_text))
{
}

exception_cast_error_dynamic::exception_cast_error_dynamic(const std::string& text, unsigned code)
    : exception_cast_error_dynamic(translate_replacing(text), code)
{
}

const char* exception_cast_error_dynamic::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cast_error_dynamic::what_localized() const
{
    return translate(exception_cast_error_dynamic_text);
}

exception_cast_error_overflow::exception_cast_error_overflow(const wmessage& message, unsigned code)
    : exception_cast_error(message, code), class_text_(class_text(exception_cast_error_overflow_text))
{
}

const char* exception_cast_error_overflow::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cast_error_overflow::what_localized() const
{
    return translate(exception_cast_error_overflow_text);
}

exception_cast_error_underflow::exception_cast_error_underflow(const wmessage& message, unsigned code)
    : exception_cast_error(message, code), class_text_(class_text(exception_cast_error_underflow_text))
{
}

const char* exception_cast_error_underflow::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cast_error_underflow::what_localized() const
{
    return translate(exception_cast_error_underflow_text);
}

exception_corrupted_data::exception_corrupted_data(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_corrupted_data_text))
{
}

const char* exception_corrupted_data::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_corrupted_data::what_localized() const
{
    return translate(exception_corrupted_data_text);
}

exception_corrupted_calibration::exception_corrupted_calibration(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_corrupted_calibration_text))
{
}

const char* exception_corrupted_calibration::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_corrupted_calibration::what_localized() const
{
    return translate(exception_corrupted_calibration_text);
}

exception_not_implemented::exception_not_implemented(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_not_implemented_text))
{
}

exception_not_implemented::exception_not_implemented(const std::string& text, unsigned code)
    : exception_not_implemented(translate_replacing(text), code)
{
}

const char* exception_not_implemented::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_not_implemented::what_localized() const
{
    return translate(exception_not_implemented_text);
}

exception_cuda_general_failure::exception_cuda_general_failure(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_cuda_general_failure_text))
{
}

const char* exception_cuda_general_failure::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cuda_general_failure::what_localized() const
{
    return translate(exception_cuda_general_failure_text);
}

exception_cuda_memory_failure::exception_cuda_memory_failure(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_cuda_memory_failure_text))
{
}

const char* exception_cuda_memory_failure::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_cuda_memory_failure::what_localized() const
{
    return translate(exception_cuda_memory_failure_text);
}

exception_filesystem::exception_filesystem(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_filesystem_text))
{
}

exception_filesystem::exception_filesystem(const std::string& text, unsigned code)
    : exception_filesystem(translate_replacing(text), code)
{
}

const char* exception_filesystem::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_filesystem::what_localized() const
{
    return translate(exception_filesystem_text);
}

exception_file_not_found::exception_file_not_found(const wmessage& message, unsigned code)
    : exception_filesystem(message, code), class_text_(class_text(exception_file_not_found_text))
{
}

exception_file_not_found::exception_file_not_found(const std::string& text, unsigned code)
    : exception_file_not_found(translate_replacing(text), code)
{
}

const char* exception_file_not_found::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_file_not_found::what_localized() const
{
    return translate(exception_file_not_found_text);
}

exception_unspecified::exception_unspecified(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_unspecified_text))
{
}

const char* exception_unspecified::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_unspecified::what_localized() const
{
    return translate(exception_unspecified_text);
}

exception_parse_error::exception_parse_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_parse_error_text))
{
}

const char* exception_parse_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_parse_error::what_localized() const
{
    return translate(exception_parse_error_text);
}

exception_incompatible_version::exception_incompatible_version(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_incompatible_version_text))
{
}

const char* exception_incompatible_version::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_incompatible_version::what_localized() const
{
    return translate(exception_incompatible_version_text);
}

exception_xml_error::exception_xml_error(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_xml_error_text))
{
}

exception_xml_error::exception_xml_error(const std::string& text, unsigned code)
    : exception_xml_error(translate_replacing(text), code)
{
}

const char* exception_xml_error::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_xml_error::what_localized() const
{
    return translate(exception_xml_error_text);
}

plugin_exception::plugin_exception(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(plugin_exception_text))
{
}

const char* plugin_exception::what() const noexcept
{
    return class_text_.c_str();
}

wmessage plugin_exception::what_localized() const
{
    return translate(plugin_exception_text);
}

exception_hardware_malfunction::exception_hardware_malfunction(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_hardware_malfunction_text))
{
}

exception_hardware_malfunction::exception_hardware_malfunction(const std::string& text, unsigned code)
    : exception_hardware_malfunction(translate_replacing(text), code)
{
}

const char* exception_hardware_malfunction::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_hardware_malfunction::what_localized() const
{
    return translate(exception_hardware_malfunction_text);
}

exception_shared_lib::exception_shared_lib(const wmessage& message, unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_shared_lib_text))
{
}

const char* exception_shared_lib::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_shared_lib::what_localized() const
{
    return translate(exception_shared_lib_text);
}

exception_environment_variable_not_found::exception_environment_variable_not_found(const wmessage& message,
                                                                                   unsigned code)
    : exception_base(message, code), class_text_(class_text(exception_environment_variable_not_found_text))
{
}

const char* exception_environment_variable_not_found::what() const noexcept
{
    return class_text_.c_str();
}

wmessage exception_environment_variable_not_found::what_localized() const
{
    return translate(exception_environment_variable_not_found_text);
}
}  // namespace halvex::common

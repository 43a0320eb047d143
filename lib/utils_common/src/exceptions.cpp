/*
 * Implements the exception hierarchy: a base holding a message and a code, a vector that carries
 * several stored exceptions, and the leaf classes, whose members are generated by macros from one
 * list. what() gives a fixed class text and what_localized() its translation, while the message of
 * the single case is kept apart; pretty() joins class text and message.
 */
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

exception_base::exception_base(const wmessage& message, unsigned code) : message_(message), code_(code)
{
}

exception_base::~exception_base() = default;

// Returns a constant, so nothing is allocated and the noexcept promise holds.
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
    // With class text "halvex base exception", the message "disk full" gives "halvex base
    // exception: disk full"; an empty message gives the class text alone, without a dangling
    // colon.
    const auto text = get_msgid_replacing(message_);
    return text.empty() ? std::string(what()) : std::string(what()) + ": " + text;
}

// The pointers are taken over as given, and null entries are not filtered out here, so a reader
// has to check each one before rethrowing it.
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

// The two helper macros are picked by pasting a list entry's last argument, TEXT or NO_TEXT, onto
// their common prefix. This one adds a constructor from plain text, which converts with
// replacement and delegates to the wmessage constructor.
#define HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_TEXT(name)                                                                   \
    name::name(const std::string& text, unsigned code) : name(translate_replacing(text), code)                         \
    {                                                                                                                  \
    }
#define HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_NO_TEXT(name)
// The class text is built in the constructor and kept in the object because what() is noexcept and
// returns a bare pointer. That pointer is valid only as long as the exception object lives.
#define HALVEX_DEFINE_EXCEPTION(name, base, text, text_constructor)                                                    \
    name::name(const wmessage& message, unsigned code) : base(message, code), class_text_(class_text(text))            \
    {                                                                                                                  \
    }                                                                                                                  \
    HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_##text_constructor(name) const char* name::what() const noexcept                 \
    {                                                                                                                  \
        return class_text_.c_str();                                                                                    \
    }                                                                                                                  \
    wmessage name::what_localized() const                                                                              \
    {                                                                                                                  \
        return translate(text);                                                                                        \
    }
// Expands the definitions once per entry of the list, so a leaf class added there gets its members
// here without further code.
HALVEX_LEAF_EXCEPTIONS(HALVEX_DEFINE_EXCEPTION)
#undef HALVEX_DEFINE_EXCEPTION
#undef HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_TEXT
#undef HALVEX_EXCEPTION_TEXT_CONSTRUCTOR_NO_TEXT
}  // namespace halvex::common

// Features: typed values with limits, and what a write does to its camera.
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "world.hpp"

namespace bgapi2_sim::detail {
namespace {
using namespace BGAPI2::Exceptions;

// Reads and writes camera features as typed values. A Node method that touches a value builds an
// Access, which takes the world lock and tests the camera's state, and then the node's kind is
// tested before NodeState is read or changed. A write stores the new value first and ends in
// Access::written, which logs it, lets the world react and wakes waiting threads. The lock is held
// until the Access goes out of scope, so test, store and reaction are one step for other threads.
// Name, kind and unit are read without the lock.
const char* interface_name(node_kind kind)
{
    switch (kind) {
    case node_kind::integer: return "IInteger";
    case node_kind::floating: return "IFloat";
    case node_kind::enumeration: return "IEnumeration";
    case node_kind::entry: return "IEnumEntry";
    case node_kind::boolean: return "IBoolean";
    case node_kind::command: return "ICommand";
    case node_kind::string: break;
    }
    // The string kind breaks out of the switch to here, so a value outside the enumeration also
    // gets a name instead of running off the end.
    return "IString";
}

/// Holds the world lock for one node call and checks what the call needs.
struct Access {
    // Members are initialised in the order they are declared, so the lock is held before the
    // constructor body looks at the node. If that body throws, the finished lock member is
    // destroyed and the mutex is released.
    World& world = World::get();
    lock_t lock{world.mutex};
    NodeState& node;

    // The state pointer is dereferenced at once and must not be null. The order of the tests
    // decides which error a caller sees: a camera that is both closed and unplugged reports
    // closed, and a locked node on a camera opened for reading reports the camera.
    Access(NodeState* state, const char* operation, bool write) : node(*state)
    {
        // A node with no camera skips the three camera tests and is held to the world's check and
        // its own writable flag.
        if (DeviceState* camera = node.camera) {
            if (camera->open == DeviceState::opened::no) {
                throw ObjectInvalidException(operation, "the camera of " + node.name + " is not open");
            }
            if (!camera->present) {
                throw LowLevelException(operation, "the camera of " + node.name + " is not connected");
            }
            if (write && camera->open != DeviceState::opened::exclusive) {
                throw AccessDeniedException(operation, "the camera is open for reading only");
            }
        }
        // The key joins owner and node name with a slash, which lets the check tell one node from
        // another on the same owner.
        world.check(node.owner + "/" + node.name, operation);
        if (write && !node.writable) {
            throw AccessDeniedException(operation, node.name + " is not writeable");
        }
    }

    // The message names the kind the node has, not the one that was asked for.
    void require(node_kind kind, const char* operation) const
    {
        if (node.kind != kind) {
            throw InvalidParameterException(operation, node.name + " is a " + interface_name(node.kind));
        }
    }

    // Call this after the new value is in the node, because feature_changed is handed the node
    // itself and would otherwise see the old value. The text goes into the write log before the
    // world reacts, and the caller's Access still holds the lock throughout.
    void written(const char* operation, std::string value)
    {
        (void)operation;
        world.writes.push_back({node.owner, node.name, std::move(value)});
        if (node.camera != nullptr) {
            world.feature_changed(node, clock::now());
        }
        world.notify();
    }
};

// Shared by SetInt and by SetValue after parsing. Both limits are allowed values: with limits 0
// and 10, 10 is stored, while 11 throws before anything is stored or logged.
void set_integer(Access& a, std::int64_t value, const char* operation)
{
    a.require(node_kind::integer, operation);
    if (value < a.node.imin || value > a.node.imax) {
        throw OutOfRangeException(operation, a.node.name + " out of range: " + std::to_string(value));
    }
    a.node.integer = value;
    a.written(operation, std::to_string(value));
}

void set_number(Access& a, double value, const char* operation)
{
    a.require(node_kind::floating, operation);
    // Written as a negated "inside the range" test so that NaN is refused: its comparisons are
    // both false, and the negation makes that a throw. Testing for below or above would let NaN
    // through.
    if (!(value >= a.node.dmin && value <= a.node.dmax)) {
        throw OutOfRangeException(operation, a.node.name + " out of range: " + number_text(value));
    }
    a.node.number = value;
    a.written(operation, number_text(value));
}

// The value must be the key of an entry in the node's own list. An unknown name throws and the
// current entry stays selected.
void set_entry(Access& a, const std::string& value, const char* operation)
{
    a.require(node_kind::enumeration, operation);
    if (ListAccess::items(a.node.entries).count(value) == 0) {
        throw InvalidParameterException(operation, a.node.name + " has no entry " + value);
    }
    a.node.text = value;
    a.written(operation, value);
}

}  // namespace

// Uses the stream's default format of six significant digits, so 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06". Texts from GetValue and the write log are therefore coarser than what GetDouble
// returns.
std::string number_text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace bgapi2_sim::detail

namespace BGAPI2 {
using bgapi2_sim::detail::Access;
using bgapi2_sim::detail::node_kind;

// A missing name is reported by an exception, so callers need no test for an absent node.
Node* NodeMap::GetNode(const String& name) const
{
    const auto found = items_.find(name);
    if (found == items_.end()) {
        throw Exceptions::NotFoundException("GetNode", std::string("no node ") + name.get());
    }
    return found->second;
}

String Node::GetName() const
{
    return state_->name;
}

String Node::GetInterface() const
{
    return bgapi2_sim::detail::interface_name(state_->kind);
}

bool Node::IsReadable() const
{
    return state_->kind != node_kind::command;
}

// Asks for read access on purpose: with write access a locked node would throw in Access instead
// of answering false.
bool Node::IsWriteable() const
{
    Access a(state_, "IsWriteable", false);
    return a.node.writable;
}

String Node::GetValue() const
{
    Access a(state_, "GetValue", false);
    switch (a.node.kind) {
    case node_kind::integer: return std::to_string(a.node.integer);
    case node_kind::floating: return bgapi2_sim::detail::number_text(a.node.number);
    case node_kind::boolean: return a.node.flag ? "1" : "0";
    case node_kind::command: throw Exceptions::InvalidParameterException("GetValue", a.node.name + " is a command");
    // Strings, enumerations and enumeration entries all keep their value in the text field.
    default: return a.node.text;
    }
}

// Parses the text by the node's kind and then takes the same path as the typed setters, so limits
// and entry names are enforced here too. A case that succeeds returns; a break leads to the throw
// at the end.
void Node::SetValue(const String& value)
{
    Access a(state_, "SetValue", true);
    const std::string text = value.get();
    try {
        switch (a.node.kind) {
        case node_kind::integer: bgapi2_sim::detail::set_integer(a, std::stoll(text), "SetValue"); return;
        case node_kind::floating: bgapi2_sim::detail::set_number(a, std::stod(text), "SetValue"); return;
        case node_kind::boolean:
            if (text != "true" && text != "false" && text != "1" && text != "0") {
                break;
            }
            // Four spellings are accepted but the log gets one form: "true" and "1" are both
            // recorded as "1".
            a.node.flag = text == "true" || text == "1";
            a.written("SetValue", a.node.flag ? "1" : "0");
            return;
        case node_kind::enumeration: bgapi2_sim::detail::set_entry(a, text, "SetValue"); return;
        case node_kind::string:
            a.node.text = text;
            a.written("SetValue", text);
            return;
        default: break;
        }
    } catch (const std::logic_error&) {  // stoll and stod
    }
    // Reached by a boolean with an unknown spelling, by kinds that take no text, such as commands,
    // and by numbers that did not parse. For example "abc" on an integer node makes stoll throw
    // invalid_argument, a logic_error, which is swallowed above.
    throw Exceptions::InvalidParameterException("SetValue", a.node.name + " cannot take " + text);
}

String Node::GetString() const
{
    Access a(state_, "GetString", false);
    if (a.node.kind != node_kind::string && a.node.kind != node_kind::enumeration && a.node.kind != node_kind::entry) {
        // The kind is known not to be string here, so this call is certain to throw; it is used
        // for its message.
        a.require(node_kind::string, "GetString");
    }
    return a.node.text;
}

void Node::SetString(const String& value)
{
    Access a(state_, "SetString", true);
    // Enumerations go through set_entry so that a name missing from the list is refused rather
    // than stored as plain text.
    if (a.node.kind == node_kind::enumeration) {
        bgapi2_sim::detail::set_entry(a, value.get(), "SetString");
        return;
    }
    a.require(node_kind::string, "SetString");
    a.node.text = value.get();
    a.written("SetString", value.get());
}

bo_int64 Node::GetInt() const
{
    Access a(state_, "GetInt", false);
    a.require(node_kind::integer, "GetInt");
    return a.node.integer;
}

void Node::SetInt(bo_int64 value)
{
    Access a(state_, "SetInt", true);
    bgapi2_sim::detail::set_integer(a, value, "SetInt");
}

bo_int64 Node::GetIntMin() const
{
    Access a(state_, "GetIntMin", false);
    a.require(node_kind::integer, "GetIntMin");
    return a.node.imin;
}

bo_int64 Node::GetIntMax() const
{
    Access a(state_, "GetIntMax", false);
    a.require(node_kind::integer, "GetIntMax");
    return a.node.imax;
}

bo_double Node::GetDouble() const
{
    Access a(state_, "GetDouble", false);
    a.require(node_kind::floating, "GetDouble");
    return a.node.number;
}

void Node::SetDouble(bo_double value)
{
    Access a(state_, "SetDouble", true);
    bgapi2_sim::detail::set_number(a, value, "SetDouble");
}

bo_double Node::GetDoubleMin() const
{
    Access a(state_, "GetDoubleMin", false);
    a.require(node_kind::floating, "GetDoubleMin");
    return a.node.dmin;
}

bo_double Node::GetDoubleMax() const
{
    Access a(state_, "GetDoubleMax", false);
    a.require(node_kind::floating, "GetDoubleMax");
    return a.node.dmax;
}

bo_bool Node::GetBool() const
{
    Access a(state_, "GetBool", false);
    a.require(node_kind::boolean, "GetBool");
    return a.node.flag;
}

void Node::SetBool(bo_bool value)
{
    Access a(state_, "SetBool", true);
    a.require(node_kind::boolean, "SetBool");
    a.node.flag = value;
    a.written("SetBool", value ? "1" : "0");
}

// A command has no value to store. Its effect is the log entry "Execute" and the world's reaction
// to the node, and it needs a writable node like other writes.
void Node::Execute()
{
    Access a(state_, "Execute", true);
    a.require(node_kind::command, "Execute");
    a.written("Execute", "Execute");
}

String Node::GetUnit() const
{
    return state_->unit;
}

bo_bool Node::HasUnit() const
{
    return !state_->unit.empty();
}

NodeMap* Node::GetEnumNodeList() const
{
    Access a(state_, "GetEnumNodeList", false);
    a.require(node_kind::enumeration, "GetEnumNodeList");
    // The pointer leads into the node's own state and is used after the lock is released, so it is
    // good for as long as that state exists.
    return &a.node.entries;
}

}  // namespace BGAPI2

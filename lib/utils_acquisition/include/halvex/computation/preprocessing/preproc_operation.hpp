#pragma once
#include <mutex>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/computation/data_map.hpp>

namespace halvex::computation::preprocessing {
/// Held by an operation while it inserts an entry into a data map or erases one; nothing else takes it.
HALVEX_EXPORT extern std::mutex s_preprocessorDatamapLock;

/// One operation of a preprocessing directive. Operations are immutable after construction and may run on
/// several threads at once; they are held as shared pointers made from their concrete class, which destroy them
/// as that class.
class HALVEX_EXPORT IPreprocOperation {
public:
    /// Performs the operation on `data` in place; throws when the directive cannot be applied to it.
    virtual void apply(data_map& data) const = 0;
    /// The element name of the operation's kind.
    virtual std::string getName() const = 0;
    /// A one-line description of the configured operation.
    virtual std::string toString() const = 0;

protected:
    IPreprocOperation() = default;
    IPreprocOperation(const IPreprocOperation&) = default;
    IPreprocOperation& operator=(const IPreprocOperation&) = default;
    ~IPreprocOperation() = default;
};
}  // namespace halvex::computation::preprocessing

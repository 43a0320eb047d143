#pragma once
// ForeignDelete: the root of every object that the library hands across its boundary.

#include <halvex/common/export.hpp>

namespace halvex::data {

/// Root of data items, devices, products and plug-in objects. Such objects are destroyed through `release`, so the
/// deletion runs in the code of their own class whichever module drops the last reference.
class HALVEX_EXPORT ForeignDelete {
public:
    virtual ~ForeignDelete();
    /// Deletes the object through its virtual destructor; classes may override it with the same effect.
    virtual void release();
    /// The deleter of every shared pointer the library builds from a newly allocated object; calls `release`.
    /// `object` is never null.
    static void static_release(ForeignDelete* object);

protected:
    ForeignDelete() = default;
    ForeignDelete(const ForeignDelete&) = default;
    ForeignDelete& operator=(const ForeignDelete&) = default;
};

}  // namespace halvex::data

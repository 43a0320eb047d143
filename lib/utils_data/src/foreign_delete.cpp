/*
 * Lets an object be destroyed through a call to its own release(), which static_release() offers
 * as a plain function.
 */
#include <halvex/data/types/foreign_delete.hpp>

namespace halvex::data {

ForeignDelete::~ForeignDelete() = default;

// The object must have been created with new and must not be used after this call.
void ForeignDelete::release()
{
    delete this;
}

void ForeignDelete::static_release(ForeignDelete* object)
{
    object->release();
}

}  // namespace halvex::data

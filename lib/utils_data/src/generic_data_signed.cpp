// The signed and floating-point instances of GenericData, compiled once here.
#include <halvex/data/types/generic_data.hpp>

namespace halvex::data {

template class GenericData<signed char>;
template class GenericData<const signed char>;
template class GenericData<short>;
template class GenericData<const short>;
template class GenericData<int>;
template class GenericData<const int>;
template class GenericData<float>;
template class GenericData<const float>;
template class GenericData<double>;
template class GenericData<const double>;

}  // namespace halvex::data

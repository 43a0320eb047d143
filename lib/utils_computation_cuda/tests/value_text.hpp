#pragma once
// Element values as failure messages print them: numbers, not characters, with every digit of a double.
#include <sstream>
#include <string>

namespace halvex::cuda::computation::testing {

template <typename V>
std::string text(V v)
{
    std::ostringstream out;
    out.precision(17);
    out << +v;
    return out.str();
}

}  // namespace halvex::cuda::computation::testing

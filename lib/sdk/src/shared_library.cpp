// The shared library's own translation unit: everything else comes whole from the static libraries.
#include "vurex.h"

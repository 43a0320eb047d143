/* The measurement and session-file checks join here once those families are exported. */
#include "families.h"

void check_families(const char* directory)
{
    check_processing(directory);
    check_acquisition(directory);
}

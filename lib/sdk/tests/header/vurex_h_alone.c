/* vurex.h must compile on its own, before any other include. */
#include "vurex.h"

int vurex_header_alone_check(void);
int vurex_header_alone_check(void)
{
    return (int)sizeof(vurex_mesu_metadata_t);
}

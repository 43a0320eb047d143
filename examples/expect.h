#ifndef VUREX_EXAMPLES_EXPECT_H
#define VUREX_EXAMPLES_EXPECT_H
/* The examples' check of a status: each example includes it once and ends with failures == 0. */

#include <vurex.h>

#include <stdio.h>

static int failures = 0;

/* Prints the last error when a call did not return what was expected. */
static int expect(int status, int expected, const char* what)
{
    if (status != expected) {
        fprintf(stderr, "%s returned %d (expected %d): %s\n", what, status, expected, vurex_get_last_error_msg());
        ++failures;
    }
    return status == expected;
}

#endif

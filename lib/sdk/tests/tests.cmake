# Tests of the C interface. Placeholder replaced below.

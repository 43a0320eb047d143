// What a benchmark program needs of the route (ratio_main.cpp); compiled into each program with its own
// VUREX_BENCH_ROUTE.
extern "C" const char vurex_bench_route[] = VUREX_BENCH_ROUTE;

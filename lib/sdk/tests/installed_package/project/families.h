/* Checks of the function families, one source each, sharing the failure count of main.c. */
#ifndef VUREX_APP_FAMILIES_H
#define VUREX_APP_FAMILIES_H

extern int failures;
void expect(int condition, const char* what);

/* Runs between vurex_init and vurex_shutdown; `directory` is a fresh working directory. */
void check_families(const char* directory);
/* The processing family (processing.c), called by check_families. */
void check_processing(const char* directory);
/* The acquisition family (acquisition.c), called by check_families. */
void check_acquisition(const char* directory);

#endif

/* Loads the library named by argv[1] once the program runs, as Python (ctypes), MATLAB or a plug-in host loads an SDK,
 * and calls one function through the handle. Exits with 0 when both worked. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef int (*version_function)(char*);

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libvurex.so>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    version_function version = NULL;
    void* symbol = dlsym(library, "vurex_version");
    memcpy(&version, &symbol, sizeof version);
    char text[256] = {0};
    if (version == NULL || version(text) != 1) {
        fprintf(stderr, "vurex_version failed\n");
        return 1;
    }
    printf("%s\n", text);
    return 0;
}

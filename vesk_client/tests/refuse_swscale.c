/* Preloaded into a program to stand for a machine without libswscale: every
 * dlopen of it fails as a missing library does; the rest go to the loader. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

__attribute__((visibility("default"))) void *dlopen(const char *file, int mode) {
    void *(*next)(const char *, int) = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
    if (file && strstr(file, "libswscale")) return NULL;
    return next ? next(file, mode) : NULL;
}

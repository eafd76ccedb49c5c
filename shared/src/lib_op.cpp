// Opening module libraries by name with the dynamic loader, for the module host.
#include <shared/lib_op.h>

#include <cstdio>

#include <dlfcn.h>

namespace
{
constexpr size_t kNameSize = 4096;

// The prefix is placed directly before "lib" with no separator, so a directory must end in a
// slash: "/opt/m/" and "foo" give "/opt/m/libfoo.so". An empty prefix leaves a bare file name,
// which dlopen looks up on its search path.
void* openNamed(const char* prefix, const char* name, int flags)
{
    char file[kNameSize] = {};
    snprintf(file, sizeof file, "%slib%s.so", prefix, name);
    return dlopen(file, flags);
}
} // namespace

void* w_lib_open(const char* name)
{
    return openNamed("", name, RTLD_LAZY);
}

void* w_lib_open_at(const char* prefix, const char* name)
{
    return openNamed(prefix, name, RTLD_LAZY);
}

void* w_lib_is_loaded(const char* name)
{
    // RTLD_NOLOAD loads nothing, but a handle it returns still counts as a reference and needs its
    // own w_lib_close.
    return openNamed("", name, RTLD_LAZY | RTLD_NOLOAD);
}

void* w_lib_symbol(void* handle, const char* symbol)
{
    return dlsym(handle, symbol);
}

int w_lib_close(void* handle)
{
    return dlclose(handle);
}

const char* w_lib_error(void)
{
    return dlerror();
}

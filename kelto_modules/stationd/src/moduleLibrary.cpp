// The module libraries opened from lib/, bound and stopped.
#include <stationd/moduleLibrary.h>

#include <string>

#include <shared/lib_op.h>

namespace
{
std::string g_libraryDir;
} // namespace

void km_set_library_dir(const char* home)
{
    g_libraryDir = std::string(home) + "/lib/";
}

bool km_library_bind(km_library_t* library, const char** reason)
{
    void* handle = w_lib_open_at(g_libraryDir.c_str(), library->name);
    if (handle == nullptr)
    {
        if (reason != nullptr)
        {
            *reason = w_lib_error();
        }
        return false;
    }
    library->handle.store(handle);
    const std::string name(library->name);
    library->start.store(w_lib_symbol(handle, (name + "_start").c_str()));
    library->stop.store(w_lib_symbol(handle, (name + "_stop").c_str()));
    return true;
}

bool km_library_stop(km_library_t* library)
{
    std::lock_guard guard(library->lock);
    library->stopped = true;
    void* stop = library->stop.load();
    if (stop == nullptr)
    {
        return false;
    }
    reinterpret_cast<void (*)(void)>(stop)();
    return true;
}

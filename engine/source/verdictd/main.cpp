#include <verdictd/engine.hpp>

// jemalloc's options, read at its start. Every event document takes a memory
// pool of 64 KiB: with thread caches that keep blocks of that size, the event
// path does not take an arena lock for each event's pool twice.
extern "C" const char* malloc_conf;
const char* malloc_conf = "tcache_max:131072";

int main(int argc, char* argv[])
{
    return verdictd::runEngine(argc, argv);
}

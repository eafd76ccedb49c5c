// The engine daemon's main function and the memory allocator's settings for its event path.
#include <verdictd/engine.hpp>

// jemalloc's options, read at its start. Every event document takes a memory
// pool of 64 KiB: with thread caches that keep blocks of that size, the event
// path does not take an arena lock for each event's pool twice. One arena for
// all threads: under a stream the documents waiting for the outputs come and go
// in waves of a hundred megabytes, and spread over four arenas the pages one
// arena freed after a wave stayed beside those the next wave took in another.
// Large blocks cross threads (a batch's text is freed by the workers, a
// worker's file lines by the file's writer): a thread cache that keeps 128 of
// each size, not 20, gives them back to the one arena half as often, under the
// lock that a dozen workers otherwise queue on. Blocks above 96 KiB are not
// cached: a worker frees batch texts of that size but never takes one, so
// kept there they only pile up while the ingest thread faults in fresh ones.
// Freed pages go back to the system a second after a burst (sooner, the waves'
// pages are purged and faulted in again at a cost to every event), purged by
// jemalloc's own threads even when the engine is idle, and at once
// (MADV_DONTNEED) rather than lazily, so that the resident size shows it.
extern "C" const char* malloc_conf;
const char* malloc_conf =
    "tcache_max:98304,tcache_nslots_large:128,narenas:1,dirty_decay_ms:1000,muzzy_decay_ms:0,background_thread:true";

int main(int argc, char* argv[])
{
    return verdictd::runEngine(argc, argv);
}

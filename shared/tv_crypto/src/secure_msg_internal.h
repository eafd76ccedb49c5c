// State private to secure_msg.cpp and counters.cpp.
#pragma once
// State the message codec and the counter files share.
#include <cstddef>
#include <cstdio>

namespace tv_secmsg_detail
{
struct Options
{
    int recv_counter_flush = 0;
    int comp_average_printout = 0;
    int verify_msg_id = 1;
};

// Read once, when the counters are first started.
Options& options();

// The manager's own outgoing pair, under the sender slot's lock.
struct SenderPair
{
    unsigned int global = 0;
    unsigned int local = 0;
};
SenderPair& senderPair();

// Options and the sender pair as before any start (tests start several tables).
void resetState();

// Writes "%u:%u:" over the start of the file and flushes; false on a write error.
bool writePair(FILE* file, unsigned int global, unsigned int local);
// queue/rids/<name>, false when it does not fit.
bool counterPath(const char* name, char* path, size_t size);
// Opens "r+", or creates it when missing (created is then true); null on failure.
FILE* openCounterFile(const char* path, bool* created);
} // namespace tv_secmsg_detail

// What the legacy task delivery's files share: the poller's clock, the release the
// delivery is for, the upgrade module's file steps and the CA the delivery may send.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

#include <portald/legacy_upgrade.h>
#include <shared/debug_op.h>

// A warning on the last attempt, debug level 1 before it.
#define LOG_BY_ATTEMPT(last, ...)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (last)                                                                                                      \
        {                                                                                                              \
            mwarn(__VA_ARGS__);                                                                                        \
        }                                                                                                              \
        else                                                                                                           \
        {                                                                                                              \
            mdebug1(__VA_ARGS__);                                                                                      \
        }                                                                                                              \
    } while (0)

namespace legacy_upgrade
{
constexpr const char* kThreshold = "v5.0.0";

constexpr size_t kChunk = 32768;

// The delivery's clock (legacy_upgrade_clock.cpp), which TEST_legacy_task_set_clock replaces.
time_t now();
void pause(unsigned int seconds);
// The text with its newlines escaped, or absent for none.
std::string escaped(const char* text, const char* absent);

// The parameters of a step on one file, and of opening one for writing.
cJSON* fileParameters(const char* file);
cJSON* openParameters(const char* file);
// One "write" step of a chunk; 0 sent, 1 the step failed, 2 base64 failed.
int writeChunk(const char* agent_id, const char* file, const char* bytes, size_t length, bool* no_response,
               bool last_attempt);
bool fileStep(const char* agent_id, const char* command, const char* file, char** message, bool* no_response,
              bool last_attempt);

// The module library's CA exports (none until the delivery is started).
extern legacy_task_ca_source_t g_ca;
// Sends the manager's CA ahead of the installer when the task's release reads it; a
// failure only logs, and the upgrade goes on.
void deliverCa(const char* agent_id, const char* task_id, const char* kpk_version);

// Empties the acknowledgment table.
void forgetAcks();
} // namespace legacy_upgrade

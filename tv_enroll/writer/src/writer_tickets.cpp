// The key writer's tickets: a producer's change is answered once a client.keys write holds
// it, or refused when that write failed or the writer ended.
#include <algorithm>
#include <cstdint>
#include <unistd.h>

#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>

#include <tv_enroll/basics/checked.h>
#include "key_writer_internal.h"

namespace
{
// Durable answers, under the key table lock: every change takes the next
// ticket; the writer records the last ticket each client.keys write held.
enum class Answers
{
    Immediate,
    Durable,
    Ended
};
Answers g_answers = Answers::Immediate;
uint64_t g_lastTicket = 0;
uint64_t g_keptTicket = 0;
uint64_t g_lostTicket = 0;
pthread_cond_t g_keptCond = PTHREAD_COND_INITIALIZER;
int g_notifyFd = -1;
} // namespace

namespace key_writer_detail
{
uint64_t issueTicket()
{
    return ++g_lastTicket;
}

uint64_t lastTicket()
{
    return g_lastTicket;
}

bool answersImmediate()
{
    return g_answers == Answers::Immediate;
}

void openTickets()
{
    g_answers = Answers::Durable;
}

void endTickets()
{
    enrolld_keys_lock_take();
    if (g_answers == Answers::Durable)
    {
        g_answers = Answers::Ended;
    }
    enrolld_keys_lock_release();
}

void resetTickets()
{
    g_answers = Answers::Immediate;
    g_lastTicket = 0;
    g_keptTicket = 0;
    g_lostTicket = 0;
}

void settleTickets(uint64_t held, bool kept)
{
    enrolld_keys_lock_take();
    uint64_t& mark = kept ? g_keptTicket : g_lostTicket;
    mark = std::max(mark, held);
    enrolld_check_call(pthread_cond_broadcast(&g_keptCond), "pthread_cond_broadcast", __FILE__, __LINE__, __func__);
    // Under the lock, so that the listener cannot close the descriptor meanwhile.
    if (g_notifyFd >= 0)
    {
        const uint64_t one = 1;
        ssize_t ignored = write(g_notifyFd, &one, sizeof(one));
        (void)ignored;
    }
    enrolld_keys_lock_release();
}
} // namespace key_writer_detail

int enrolld_writer_ticket_state(uint64_t ticket)
{
    if (g_answers == Answers::Immediate || g_keptTicket >= ticket)
    {
        return 1;
    }
    return g_lostTicket >= ticket || g_answers == Answers::Ended ? -1 : 0;
}

bool enrolld_writer_wait(uint64_t ticket)
{
    int state;
    while ((state = enrolld_writer_ticket_state(ticket)) == 0)
    {
        enrolld_check_call(pthread_cond_wait(&g_keptCond, &enrolld_keys_lock), "pthread_cond_wait", __FILE__,
                           __LINE__, __func__);
    }
    return state == 1;
}

void enrolld_writer_notify_fd(int fd)
{
    enrolld_keys_lock_take();
    g_notifyFd = fd;
    enrolld_keys_lock_release();
}

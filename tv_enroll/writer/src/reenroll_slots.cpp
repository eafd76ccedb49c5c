// The rotations in flight, per agent, shared by the re-enrollment that starts one and the key
// writer that completes or abandons it.
#include <tv_enroll/writer/reenroll_slots.h>
#include <tv_enroll/answers/answered_rotations.h>

#include <cstdlib>
#include <cstring>

#include <tv_enroll/basics/checked.h>

namespace
{
// Keeps a mutex-guarded linked list with one entry per agent id, holding whether a rotation is in
// flight and how many have completed. Reserving sets the mark and hands out the current count;
// completing raises the count and clears the mark, while abandoning only clears the mark.
struct Slot
{
    char* id;
    uint32_t generation;
    bool inFlight;
    Slot* next;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Slot* g_slots = nullptr;

Slot* findLocked(const char* id)
{
    for (Slot* slot = g_slots; slot; slot = slot->next)
    {
        if (strcmp(slot->id, id) == 0)
        {
            return slot;
        }
    }
    return nullptr;
}
} // namespace

namespace
{
// Call only after findLocked() found nothing: a second entry would sit in front of the first and
// hide its count.
Slot* reenroll_slot_locked(const char* id)
{
    Slot* slot = ENROLLD_CHECKED(static_cast<Slot*>(calloc(1, sizeof(Slot))));
    slot->id = ENROLLD_CHECKED(strdup(id));
    slot->next = g_slots;
    g_slots = slot;
    return slot;
}
} // namespace

bool w_reenroll_reserve(const char* id, uint32_t* generation)
{
    if (!id)
    {
        return false;
    }
    enrolld_lock(&g_lock);
    Slot* slot = findLocked(id);
    if (!slot)
    {
        slot = reenroll_slot_locked(id);
    }
    // A second reservation before the first ends gets false, and *generation is left untouched.
    bool reserved = !slot->inFlight;
    if (reserved)
    {
        slot->inFlight = true;
        if (generation)
        {
            *generation = slot->generation;
        }
    }
    enrolld_unlock(&g_lock);
    return reserved;
}

uint32_t w_reenroll_generation(const char* id)
{
    if (!id)
    {
        return 0;
    }
    enrolld_lock(&g_lock);
    const Slot* slot = findLocked(id);
    uint32_t generation = slot ? slot->generation : 0;
    enrolld_unlock(&g_lock);
    return generation;
}

void w_reenroll_complete(const char* id)
{
    if (!id)
    {
        return;
    }
    enrolld_lock(&g_lock);
    Slot* slot = findLocked(id);
    if (!slot)
    {
        // A rotation recovered from the identity journal after a restart completes without a
        // reservation in this process.
        slot = reenroll_slot_locked(id);
    }
    ++slot->generation;
    slot->inFlight = false;
    enrolld_unlock(&g_lock);
}

void w_reenroll_abandon(const char* id)
{
    if (!id)
    {
        return;
    }
    enrolld_lock(&g_lock);
    // Walking the links rather than the slots lets the head be unlinked like any other entry.
    for (Slot** link = &g_slots; *link; link = &(*link)->next)
    {
        Slot* slot = *link;
        if (strcmp(slot->id, id) == 0)
        {
            slot->inFlight = false;
            // At 0 the entry says no more than its absence; from 1 up it must stay, or the next
            // reservation would hand out 0 again.
            if (slot->generation == 0)
            {
                *link = slot->next;
                free(slot->id);
                free(slot);
            }
            break;
        }
    }
    enrolld_unlock(&g_lock);
}

void TEST_w_reenroll_reset(void)
{
    enrolld_lock(&g_lock);
    while (g_slots)
    {
        Slot* next = g_slots->next;
        free(g_slots->id);
        free(g_slots);
        g_slots = next;
    }
    enrolld_unlock(&g_lock);
    TEST_w_reenroll_answered_reset();
}

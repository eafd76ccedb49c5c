// The event record and the queue callbacks of batch_event.cpp, shared by the message
// workers that fill the batch queue and the dispatcher that empties it.
#pragma once
// The item of the per-agent batch queue between the message workers and the
// dispatcher: one decoded event and the two callbacks the queue is given for it.
#include <cstddef>

// One decoded event, queued under its agent id.
typedef struct rem_event_t
{
    char* data;
    size_t size;
} rem_event_t;

size_t event_item_bytes(const void* event);
void event_item_free(void* event);

// The batch queue's item callbacks, given to the queue by start-up.
#include <portald/intake/batch_event.h>

#include <cstdlib>

size_t event_item_bytes(const void* event)
{
    return static_cast<const rem_event_t*>(event)->size;
}

void event_item_free(void* event)
{
    if (event != nullptr)
    {
        free(static_cast<rem_event_t*>(event)->data);
        free(event);
    }
}

// A queue whose header sits a folder deeper, as a part's headers do.
#pragma once
void queue_push(const char* text);

// A task's state, in a source that names no connection status: not refused.
const char* kQueued = "pending";

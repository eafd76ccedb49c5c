// A connection status that says nothing else, written by hand: refused.
const char* kAfterSweep = "disconnected";

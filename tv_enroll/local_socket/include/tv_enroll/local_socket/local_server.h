// The auth.sock server of local_server.cpp and local_dispatch.cpp, run by start-up.
#pragma once
// The local command socket queue/sockets/auth.sock: one framed JSON (or text)
// request and one answer per connection. One thread reads many requests at once,
// each within a deadline for its whole frame; up to 128 client threads answer
// them and are all joined at stop.
#define LOCAL_MAX_REQUEST 65536
#define LOCAL_MAX_CLIENTS 128

void* run_local_server(void* arg);
// New answer text of one request.
char* local_dispatch(const char* request);

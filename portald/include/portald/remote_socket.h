// The command socket server of remote_socket.cpp: start-up runs remcom_main, the test
// and the fuzzer call its dispatch and serve.
#pragma once
// The local command socket queue/sockets/remote.sock: one framed request per
// connection, either a JSON command answered at once or a text for a legacy agent
// handed to the request relay.
#include <cstddef>

#include <kelto_paths/kelto_paths.h>

typedef struct cJSON cJSON;

#define PORTALD_REMOTE_SOCKET KELTO_REMOTE_SOCK

// {"error": code, "message": text, "data": data or {}} printed unformatted; takes data over.
char* remcom_build_response(int code, const char* message, cJSON* data);
// The answer to a request whose first byte is "{" (NUL-terminated); the caller frees it.
char* remcom_dispatch(const char* request);
// Serves one accepted connection: reads its request and answers or hands it on.
void TEST_remcom_serve(int sock);
// Reads the requests of many connections side by side, each within its own deadline, and
// serves each one as soon as it is whole.
void* remcom_main(void* unused);
// How long a connection may take to deliver its whole request (5 s; tests shorten it).
void TEST_remcom_set_request_timeout_ms(int milliseconds);

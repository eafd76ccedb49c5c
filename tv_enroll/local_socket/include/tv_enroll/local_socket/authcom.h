// The text commands of authcom.cpp, dispatched by the local command socket.
#pragma once
// Text commands of the local command socket ("getconfig <section>").
#include <cstddef>

// Length of the new answer text.
size_t authcom_dispatch(const char* command, char** answer);
size_t authcom_getconfig(const char* section, char** answer);

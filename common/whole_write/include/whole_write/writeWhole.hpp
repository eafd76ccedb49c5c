// writeWhole, a whole buffer written to a descriptor despite short and interrupted writes.
#pragma once
// Writing a whole buffer to a descriptor: a short write goes on where it stopped, an
// interrupted one is tried again.
#include <string_view>

// Writes all of it unless the descriptor fails (errno tells why).
bool writeWhole(int fd, std::string_view data);

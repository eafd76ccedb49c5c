// appendLine, one line appended to a file of lines that a cut write may have left unended.
#pragma once
// Appending a line to a file of lines: a write cut short (a full disk, a kill) leaves a last
// line without its newline, which is ended first, so the new line stands on a line of its own
// and a reader drops only the cut one.
#include <string_view>

// Appends the line and its newline to the descriptor, opened for reading and appending;
// false when it could not (errno tells why).
bool appendLine(int fd, std::string_view line);

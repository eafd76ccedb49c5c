#pragma once
// Log lines.
void log_line(const char* text);

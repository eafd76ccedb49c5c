// Include-cycles fixture, circle: the log module's header.
#pragma once
// Log lines.
void log_line(const char* text);

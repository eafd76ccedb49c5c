// openLogFile of log_file.cpp, private to the library's logging.
#pragma once
// How the daemons open their log files: refused when a link, FIFO or hard-linked file, since
// another user could point them elsewhere; created group-writable for the manager's group.

// For appending: a descriptor, or -1 with errno (and one warning about an unsafe file).
int openLogFile(const char* path);

// The one warning about an unsafe file is given again after this.
void resetLogFileWarning();

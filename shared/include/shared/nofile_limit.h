// w_raise_nofile_limit of nofile_limit.cpp, for portald, the database and the module host.
#pragma once
// The soft open-file limit of a daemon, raised at start-up by the daemons that hold
// many connections or files (agent communication, database, module host).

// Raises the soft open-file limit towards wanted (capped by the hard limit); the soft
// limit in force afterwards, or -1. The label names the setting that asked.
long w_raise_nofile_limit(long wanted, const char* label);

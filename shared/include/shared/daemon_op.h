// The start-up calls of daemon_op.cpp, used by every daemon's main.
#pragma once
// A daemon's start: its home, going to the background, and its PID and state
// files under var/run. Relative paths are taken from the current directory,
// which a daemon sets to its home at start-up.

// Home directory (new string); ends the process when none is found.
char* w_homedir(const char* argv0);
void goDaemon(void);
// The same keeping the standard streams, errors sent to the standard output.
void goDaemonLight(void);
// One running copy per home: makes var/run/<name>-<pid>.pid this process's
// lock, before it goes to the background; -1 with an error line naming the
// running copy's pid when another holds one.
int LockPID(const char* name);
int CreatePID(const char* name, int pid);
int DeletePID(const char* name);
void DeleteState(void);

// kelto_pid_lock, the PID file that keeps a daemon to one running copy per home.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Makes DIR/NAME-PID.pid (empty, mode 0640, owned like DIR when made by
 * root) this process's lock for as long as it runs: while a process holds a NAME-*.pid of DIR, another copy of that
 * daemon cannot take one. The file is locked before it gets its name, so a
 * PID file that exists and is not locked is one of a process that is gone,
 * however it ended. The writers of PID files keep the lock: they write the
 * same file, and removing it at exit is fine.
 * Returns 0; -1 with errno EWOULDBLOCK and *holder set to the running copy's
 * pid while another process holds one; or -1 with errno when the directory or
 * the file cannot be used. */
int kelto_pid_lock(const char* dir, const char* name, int pid, int* holder);

/* After going to the background: the PID file this process holds takes the
 * name of its new PID, lock and all. 0, also when none is held; -1 with errno. */
int kelto_pid_lock_moved(int pid);

#ifdef __cplusplus
}
#endif

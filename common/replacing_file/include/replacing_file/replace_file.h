// w_replace_*, the C daemons' face of replacing a file whole.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file replaced whole, for C callers: open a temporary beside the target
 * (short name, the old file's mode and owner given to it first), write to its
 * fd or FILE*, then commit (flush, fsync, rename, directory fsync) or abort.
 * A crash or a failure leaves the old file or the new one, never a mix. */
typedef struct w_replace {
    void* impl;
    FILE* fp;
    /* Set by a commit whose rename succeeded but whose directory flush failed. */
    int unsynced_errno;
} w_replace_t;

/* new_file_mode is the mode of a target that did not exist; negative lets the
 * umask decide. Returns 0, or -1 with errno and nothing left behind. */
int w_replace_open(const char* target, int new_file_mode, w_replace_t* out);

int w_replace_fd(const w_replace_t* replace);
/* A stream on the temporary, made on first use; committing flushes it. */
FILE* w_replace_fp(w_replace_t* replace);
const char* w_replace_temporary(const w_replace_t* replace);

/* Returns 0 once the target holds the new content, else -1 with errno and the
 * old file as it was. Either way the replacement is finished. */
int w_replace_commit(w_replace_t* replace);
/* Drops the temporary; the target stays as it was. Safe on a finished one. */
void w_replace_abort(w_replace_t* replace);

#ifdef __cplusplus
}
#endif

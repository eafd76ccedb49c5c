// The copy and move calls of file_copy.cpp, for enrollment, portald and the key store.
#pragma once
// Copies, moves and temporary files of the daemons. A copy reads and writes only
// regular files and never waits on a FIFO.
#include <cstdio>

typedef struct temp_file_t
{
    char* name; // caller frees
    FILE* fp;   // open for writing; caller closes
} temp_file_t;

// Copies all of src into dst from its start; 0 or -1 with errno.
int w_copy_fd(int src, int dst);
// rename, or a copy with the source's mode through no-follow opens; 0 or -1 with errno.
int w_move_file_nofollow(const char* source, const char* destination);

// A new file beside source with its mode, holding its content when copy is set.
int TempFile(temp_file_t* out, const char* source, int copy);
// rename, or a copy then the source's removal; the source stays when the copy fails.
int TV_MoveFile(const char* source, const char* destination);
int rename_ex(const char* source, const char* destination);
// mkstemp that leaves the file closed with mode 0600.
int mkstemp_ex(char* tmp_path);
// mode "b" binary, "a" append, otherwise write; text written first when given.
int w_copy_file(const char* source, const char* destination, char mode, const char* text, int silent);
// The same from a stream the caller opened and closes; source names it in messages.
int w_copy_stream(FILE* in, const char* source, const char* destination, char mode, const char* text, int silent);

// The files and sockets of the enrollment daemon, below the installation's home.
#pragma once
#include <kelto_paths/kelto_paths.h>

#define ENROLLD_PASS_FILE KELTO_ENROLLD_PASS
#define ENROLLD_TOKENS_FILE KELTO_ENROLLMENT_TOKENS
#define ENROLLD_SHARED_DIR KELTO_SHARED_DIR
#define ENROLLD_IDENTITY_JOURNAL "queue/enrolld/pending-identities"
#define ENROLLD_PURGE_JOURNAL "queue/enrolld/pending-purges"
// Present while a start found client.keys missing or empty and the database may hold agents it lacks.
#define ENROLLD_KEYS_LOST_MARK "queue/enrolld/keys-file-lost"
// Answers that may be asked for again after a restart.
#define ENROLLD_ANSWERED_ROTATIONS "queue/enrolld/answered-rotations"
#define ENROLLD_ANSWERED_ENROLLMENTS "queue/enrolld/answered-enrollments"
#define ENROLLD_KDB_SOCK KELTO_KDB_SOCK
#define ENROLLD_AUTH_SOCK KELTO_AUTH_SOCK

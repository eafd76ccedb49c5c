// The password calls of enrollment_password.cpp, for start-up and the legacy port.
#pragma once
// The shared enrollment password: the master reads enrolld.pass or generates
// it; a worker reads the copy the cluster synchronises and watches it.
#include <cstdio>
#include <ctime>

#define ENROLLD_PASS_MIN 16
#define ENROLLD_PASS_LINE 4096

// 0 password set; 1 no line or white space only; 2 too short; 3 a first line that fills the buffer.
int w_enrolld_read_password_line(FILE* stream, char** password);
char* w_generate_random_pass(void);
char* w_enrolld_load_password(const char* path, bool* generated);
int w_enrolld_check_password_file(const char* path);
char* w_enrolld_read_password(const char* path);
void* run_authpass_watcher(void* arg);

// The password of one legacy request (a new copy, or null with the
// not-available warning logged once until a password is there again).
char* enrolld_password_for_request(const char* peer);
// Start-up step of both roles.
void enrolld_password_init(void);

// The enrollment token store's file: reading and writing the tokens as the cluster
// replicates them and the agents' listener reads them.
#pragma once
// The file's format: {"version":1,"tokens":[...]}, one object a token, its secret and pin
// in base64url. Secrets read or written leave memory wiped.
#include <ctime>
#include <vector>

#include <tv_enroll/tokens/enrollment_token_entry.h>

void etoken_entry_free(etoken_entry_t* entry);
void etoken_entries_free(std::vector<etoken_entry_t*>& entries);
// 0 the file's tokens in `read` and its time in *mtime; 1 there is no file yet; -1 it
// could not be read (warned), so the tokens already loaded are kept.
int etoken_file_read(const char* path, std::vector<etoken_entry_t*>* read, time_t* mtime);
// 0 written, with the file's new time in *mtime; -1 failed; -2 over the size limit (file untouched).
int etoken_file_write(const char* path, const std::vector<etoken_entry_t*>& entries, time_t* mtime);

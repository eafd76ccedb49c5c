// The 4.x sum helpers of legacy_sum.cpp, called by the shared-file scan and its test.
#pragma once
// The 4.x layout sum: the MD5 of a merged file with the staged active-response list
// ("ar.conf") inserted after its first line, as agents of that series still hold it.
#include <cstddef>

#include <portald/shared_groups/shared_group.h>

#define LEGACY_AR_CONF_MAX 1048576

// Reloads the staged ar.conf of the group directory at the start of every scan; logs only
// when its outcome changed.
void refresh_legacy_ar_conf(const char* shared_dir);
// 1 the file is used, 0 the built-in text (file absent), -1 the built-in text (file unusable,
// reason set). *content is a new text.
int legacy_ar_conf_load(const char* path, char** content, size_t* length, char* md5, char* reason,
                        size_t reason_size);
void refresh_legacy_merged_sum(shared_group_t* group, const char* base_dir, const char* dir_name);
// 0 with both sums (33 bytes each), -1 with both cleared.
int legacy_merged_sum_compute(const char* path, const char* ar_conf, size_t ar_length, char* plain_md5,
                              char* layout_md5);
// Forgets the staged text (tests).
void TEST_legacy_ar_conf_reset(void);

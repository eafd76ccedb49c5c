// The group record shared by the scan (shared_files.h) and the 4.x sums (legacy_sum.h).
#pragma once
// One shared group or multigroup as the scan keeps it, and the names of the files in
// its directory that the merged file and the 4.x layout sum are made of.
#include <shared/hash_op.h>

#define SHARED_FILE_NAME "merged.mg"
#define SHARED_AR_CONF_NAME "ar.conf"

typedef struct shared_group_t
{
    char* name;
    TVHash* files;
    char merged_sum[33];
    char legacy_sum[33];
    char legacy_basis_merged[33];
    char legacy_basis_ar[33];
    unsigned char changed;
    unsigned char present;
} shared_group_t;

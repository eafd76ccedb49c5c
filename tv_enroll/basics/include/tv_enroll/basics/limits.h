// The sizes of the legacy protocol's texts, for every part of the enrollment daemon.
#pragma once
// Address texts of the legacy protocol: 46 characters and a NUL.
#define IPSIZE 46
#define ENROLLD_RESPONSE_SIZE 2048
// The manager version agents are compared against.
#define ENROLLD_MANAGER_VERSION "v5.0.0"

// The version check of agent_version.cpp, by which the legacy task delivery keeps to agents
// below v5.0.0 and leaves the others' tasks to the HTTPS control endpoint.
#pragma once
// An agent's version against a threshold, from the metadata cache or else the
// database daemon.

// 0 no known version, 1 unparseable (no "v"), 2 at or above the threshold, 3 below
// it; for 1 to 3 *version (when given) receives the owned version text.
int agent_meta_check_version(const char* agent_id, const char* threshold, char** version);

// The state document builder of state.cpp, for the command socket and the tests.
#pragma once
// The state document of the "getstats" command.
typedef struct cJSON cJSON;

// New object; the caller frees it.
cJSON* rem_create_state_json(void);

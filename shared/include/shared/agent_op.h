// The message parser of agent_op.cpp, used by portald's control plane and the db clients.
#pragma once
// Legacy agents' start-up and keep-alive messages turned into an agent record.

// Every text is owned by the record; null when absent.
typedef struct agent_os_data_t
{
    char* os_name;
    char* os_version;
    char* os_major;
    char* os_minor;
    char* os_platform;
    char* os_arch;
    char* os_type; // set by the caller from os_platform
    char* hostname;
} agent_os_data_t;

typedef struct agent_info_data_t
{
    int id; // set by the caller
    agent_os_data_t* osd;
    char* version;
    char* merged_sum;
    char* agent_ip;
    char* connection_status; // set by the caller
    char* sync_status;       // set by the caller
} agent_info_data_t;

// The record is zeroed by the caller; 0, or -1 for a null record.
int parse_agent_update_msg(const char* msg, agent_info_data_t* agent_data);
// Cuts the text in place while it fills the record; a null record does nothing.
void parse_uname_string(char* uname, agent_os_data_t* osd);
// Each field is set only when its pattern matches.
void extract_os_version_parts(const char* version, char** os_major, char** os_minor);
// New copy of the first known architecture name found in the text, or null.
char* get_os_arch(const char* text);
void free_agent_os_data(agent_os_data_t* osd);
void free_agent_info_data(agent_info_data_t* agent_data);

// The message parser of agent_op.cpp, used by portald's control plane and the db clients.
#pragma once
// Legacy agents' start-up and keep-alive messages turned into an agent record.

// Every text is owned by the record; null when absent.
// The host line of an agent's keep-alive, split; every text is owned or null when the line lacks it.
typedef struct agent_os_data_t
{
    char* os_name;     // the system's name, as the agent reports it
    char* os_version;  // its version text
    char* os_major;    // the version's first number
    char* os_minor;    // its second number
    char* os_platform; // "windows", or the platform the agent names after "|"
    char* os_arch;     // the first known architecture name of the line
    char* os_type;     // set by the caller from os_platform
    char* hostname;    // the host's name
} agent_os_data_t;

// What an agent's keep-alive says of it, for its database record; texts are owned or null.
typedef struct agent_info_data_t
{
    int id;                  // set by the caller
    agent_os_data_t* osd;    // owned: from the first host line ("<uname> - <version> ..."), or null
    char* version;           // the agent's version, from that line
    char* merged_sum;        // the checksum the agent reports for its merged.mg shared file
    char* agent_ip;          // the "_agent_ip" label's value: the address the agent reports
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

// The enrollment requests of daemon_clients/src, for enrollment, portald, the module host.
#pragma once
// Agent add and remove requests to the enrollment daemon (auth.sock locally, the
// cluster relay on a worker node), group-name checks, the agent-information file
// and the host's default source address.
#include <cstddef>
#include <ctime>
#include <sys/socket.h>

#include <config/enrolld_config.h>
// The group-name rule the daemons check names against.
#include <group_name/group_name.h>
#include <kelto_clock/kelto_clock.h>
#include <kelto_paths/kelto_paths.h>

typedef struct cJSON cJSON;

#define AUTH_LOCAL_SOCK KELTO_AUTH_SOCK
#define CLUSTER_SOCK KELTO_CLUSTER_SOCK
#define AGENT_INFO_FILE KELTO_AGENT_INFO_FILE
#define OS_MAXSTR 65536
#define OS_SIZE_2048 2048

// 0 success; -1 refusal or reception failure; -2 malformed reply or no connection.
int w_request_agent_add_clustered(char* err_response, const char* name, const char* ip, const char* groups,
                                  const char* key_hash, char** id, char** key, char** reenroll_secret,
                                  const enrolld_force_options_t* force_options, const char* agent_id,
                                  const char* token_id, const char* kid, const char* bearer, const char* source,
                                  int* error_code);
int w_request_agent_add_local(int sock, char* id, const char* name, const char* ip, const char* groups,
                              const char* key, const enrolld_force_options_t* force_options, int json_format,
                              const char* agent_id, int exit_on_error);
int w_request_agent_remove_clustered(char* err_response, const char* agent_id, int purge);
// Removal on a connected auth.sock: 0 with the daemon's "error" number in *status,
// or -1 when the request or its answer failed. Never ends the process.
int auth_remove_agent_code(int sock, const char* id, int* status);
// Command-line form: 0 on success, -1 on a refusal (the answer printed with
// print_answer, logged otherwise); ends the process on transport or format errors.
int auth_remove_agent(int sock, const char* id, int print_answer);
int w_parse_agent_add_response(const char* buffer, char* err_response, char* id, char* key, char* reenroll_secret,
                               int json_format, int exit_on_error, int* error_code);
// 0 with the reply in response (OS_MAXSTR bytes); -2 no connection or send failure; -1 reception failure.
int w_send_clustered_message(const char* command, const char* payload, char* response);
// Takes ownership of message.
cJSON* w_cluster_sendsync_payload(const char* daemon_name, cJSON* message);
cJSON* w_create_agent_add_payload(const char* name, const char* ip, const char* groups, const char* key_hash,
                                  const char* key, const char* agent_id,
                                  const enrolld_force_options_t* force_options, const char* token_id,
                                  const char* kid, const char* bearer, const char* source);
cJSON* w_force_options_to_json(const enrolld_force_options_t* force_options);

// 0 valid, or a negative code with "ERROR: ..." in response (OS_SIZE_2048 bytes) when given.
int w_validate_group_name(const char* group, char* response);
// New copy of the id of the named agent in the agent key file, or null.
char* get_agent_id_from_name(const char* agent_name);

int auth_connect(void);
int auth_connect_timeout(int timeout_seconds);
void w_close_socket(int sock);

char* tv_read_agent_name(void);
int tv_write_agent_info(const char* agent_name, const char* agent_ip, const char* agent_id, const char* profile);
char* tv_read_agent_profile(void);

// New text of the local source address towards the public network, or null.
char* get_route_source_ip(int family);
char* get_default_source_ip(void);

// Pauses between cluster attempts and agent-information reads, and the clock of the
// field-type report throttle; tests replace them (null restores the real ones).
void TEST_w_agent_requests_set_clock(const kelto_clock_t* clock);

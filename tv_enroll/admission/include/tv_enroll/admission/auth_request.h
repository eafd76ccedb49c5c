// The request helpers of auth_request.cpp, auth_groups.cpp and rejection_log.cpp.
#pragma once
// The legacy enrollment request line, the registered form of an address, the
// group check and the throttled log of refused clients.
#include <cstddef>
#include <ctime>

// 0 (name and the optional groups and key hash are new texts; ip holds the
// address to register), -1 refused or -10 out of memory, the reason in response.
int w_auth_parse_data(const char* request, char* response, const char* password, char* ip, char** name,
                      char** groups, char** key_hash);
int w_auth_registered_ip(const char* text, char* output, size_t size);
// The registered form of the peer (scratch), the peer text when that fails; null
// unless the source address is used.
const char* w_auth_requester_address(const char* peer, char* scratch, size_t size);
int w_auth_validate_groups(const char* groups, char* response);
void w_auth_validate_groups_cleanup(void);

void w_auth_client_rejection_log(const char* format, bool is_information, const char* message, time_t now);
void w_auth_client_rejection_logf(bool is_information, const char* format, ...) __attribute__((format(printf, 2, 3)));

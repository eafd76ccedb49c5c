// The token command line of token_cli.cpp, run by enrolld_main.cpp.
#pragma once
// The token actions of the command line: one request to the running daemon.
#include <cstdint>
#include <cstdio>

typedef struct cJSON cJSON;

enum token_cli_action_t
{
    TOKEN_CLI_NONE,
    TOKEN_CLI_CREATE,
    TOKEN_CLI_LIST,
    TOKEN_CLI_REVOKE,
    TOKEN_CLI_PURGE,
    TOKEN_CLI_SHOW,
};

typedef struct token_cli_options_t
{
    int any_token_option;
    token_cli_action_t action;
    const char* address;
    int64_t port;
    const char* prefix;
    int64_t ttl;
    int64_t max_uses;
    const char* description;
    int embed_ca;
    int no_credential;
    const char* revoke_id;
    int all;
    int force;
    const char* show_token;
    int show_given;
    const char* token_file;
} token_cli_options_t;

// Long option codes handed over by the program's parser.
enum
{
    TOKEN_OPT_CREATE = 256,
    TOKEN_OPT_LIST,
    TOKEN_OPT_REVOKE,
    TOKEN_OPT_PURGE,
    TOKEN_OPT_ALL,
    TOKEN_OPT_FORCE,
    TOKEN_OPT_SHOW,
    TOKEN_OPT_ADDRESS,
    TOKEN_OPT_PORT,
    TOKEN_OPT_PREFIX,
    TOKEN_OPT_TTL,
    TOKEN_OPT_MAX_USES,
    TOKEN_OPT_DESCRIPTION,
    TOKEN_OPT_EMBED_CA,
    TOKEN_OPT_NO_CREDENTIAL,
    TOKEN_OPT_TOKEN_FILE,
};

int token_cli_option(token_cli_options_t* options, int code, const char* argument, FILE* err);
int token_cli_run(const token_cli_options_t* options, FILE* in, FILE* out, FILE* err);
cJSON* cli_request(cJSON* request, FILE* err);
char* cli_read_token(FILE* stream);

// The answer builders of local_answer.cpp, for the local command socket's functions.
#pragma once
// auth.sock's answer objects: {"error":code,"message":text} and {"error":0,"data":data}.

typedef struct cJSON cJSON;

// The answer's message for a code of the error table ("Internal error" for an unknown one).
const char* local_error_message(int code);

cJSON* local_answer_error(int code);
cJSON* local_answer_error_text(int code, const char* message);
cJSON* local_answer_data(cJSON* data);
// The refusal log of the dispatcher.
void local_log_refusal(int code, const char* message);
// A refusal logged and answered with the code's own message.
cJSON* local_answer_refusal(int code);

// The answer of an agent's credentials: id, name, address, key and, when there is one, its secret.
cJSON* local_add_answer(const char* id, const char* name, const char* address, const char* key, const char* secret);

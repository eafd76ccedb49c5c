// What every thread of the daemon shares: its configuration record, the running flag and the
// shared folder's path, which tests point at a folder of their own; and their hand-in to the parts.
#include <tv_enroll/enrolld.h>

#include <string>

#include <tv_enroll/admission/admission_state.h>
#include <tv_enroll/answers/answers_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/keys/keys_state.h>
#include <tv_enroll/legacy_port/legacy_port_state.h>
#include <tv_enroll/local_socket/local_socket_state.h>
#include <tv_enroll/rotation/rotation_state.h>
#include <tv_enroll/tokens/tokens_state.h>
#include <tv_enroll/writer/writer_state.h>

enrolld_config_t enrolld_cfg {};
std::atomic<int> enrolld_running {1};

namespace
{
std::string g_shared_dir = ENROLLD_SHARED_DIR;

const enroll_keys_state_t g_keys {&enrolld_cfg};
const enroll_answers_state_t g_answers {&enrolld_cfg};
const enroll_tokens_state_t g_tokens {&enrolld_cfg};
const enroll_writer_state_t g_writer {&enrolld_cfg, &enrolld_running};
const enroll_admission_state_t g_admission {&enrolld_cfg, enrolld_shared_dir};
const enroll_rotation_state_t g_rotation {&enrolld_cfg};
const enroll_legacy_port_state_t g_legacy_port {&enrolld_cfg, &enrolld_running, &enrolld_stop_pipe[0]};
const enroll_local_socket_state_t g_local_socket {&enrolld_cfg, &enrolld_running};
}

const char* enrolld_shared_dir(void)
{
    return g_shared_dir.c_str();
}

void TEST_enrolld_set_shared_dir(const char* path)
{
    g_shared_dir = path ? path : ENROLLD_SHARED_DIR;
}

void enrolld_hand_in_parts(void)
{
    enrolld_hand_in(&g_keys);
    enrolld_hand_in(&g_answers);
    enrolld_hand_in(&g_tokens);
    enrolld_hand_in(&g_writer);
    enrolld_hand_in(&g_admission);
    enrolld_hand_in(&g_rotation);
    enrolld_hand_in(&g_legacy_port);
    enrolld_hand_in(&g_local_socket);
}

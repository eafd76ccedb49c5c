#include "module_binding.h"

extern "C"
{
    int portald_module_init_tls_library(void);
    int portald_module_validate_tls(const portald_module_config_t* record, char* error_buffer, size_t buffer_size);
    void portald_module_start(module_log_fn_t log_callback, const portald_module_config_t* record);
    void portald_module_stop(void);
    long portald_module_tls_leaf_signer_pem(char* buffer, size_t capacity);
    int portald_module_tls_ca_matches_leaf(void);
}

const portald_module_ops_t portald_module_library {
    portald_module_init_tls_library,   portald_module_validate_tls,        portald_module_start,
    portald_module_stop,               portald_module_tls_leaf_signer_pem, portald_module_tls_ca_matches_leaf,
};

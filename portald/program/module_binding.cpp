#include "module_binding.h"

// The library's own header: a declaration of our own could drift from its definitions.
#include <portald_module/portald_module.h>

const portald_module_ops_t portald_module_library {
    portald_module_init_tls_library,   portald_module_validate_tls,        portald_module_start,
    portald_module_stop,               portald_module_tls_leaf_signer_pem, portald_module_tls_ca_matches_leaf,
};

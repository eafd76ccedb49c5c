// The TLS file check of tls_files.cpp, which start-up runs before the module starts.
#pragma once
// The HTTPS listener's files, checked with the service user's rights before the
// module starts, and the module record they come from.
#include <portald/module_config/portald_module_config.h>

extern portald_module_config_t portald_module_record;
extern bool portald_module_record_checked;

// Fills the record and ends the daemon, naming the file, when a certificate, key or
// CA file it needs cannot be read.
void w_portald_check_tls_files(void);

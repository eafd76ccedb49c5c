#pragma once

// The pause of the request helpers (replaceable through w_agent_requests_set_sleep).
void w_request_sleep(unsigned int seconds);

// The request clocks, private to the client sources.
#pragma once

#include <ctime>

// The clocks of the request helpers (replaceable through TEST_w_agent_requests_set_clock).
time_t w_request_now(void);
void w_request_sleep(unsigned int seconds);

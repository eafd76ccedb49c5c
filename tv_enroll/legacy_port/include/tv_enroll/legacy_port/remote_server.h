// The legacy enrollment port of remote_server.cpp, run by start-up.
#pragma once
// The legacy TLS enrollment port: one epoll thread driving non-blocking TLS
// 1.3 connections, one request line and one reply each.
#include <tv_enroll/legacy_port/enrolld_client.h>

// Start-up: epoll set, stop pipe, TLS context and the listening socket; exits on failure.
void enrolld_remote_setup(void);
void* run_remote_server(void* arg);
void enrolld_remote_pool_clear(void);
// Test mode: builds the context as the listener would; 0, or -1 after the reason was logged.
int enrolld_test_tls_material(void);

// The TLS 1.3 suite check of tls13_ciphers.cpp, for the section readers' cipher lists.
#pragma once
#include <cstddef>

// True for exactly one of the five TLS 1.3 cipher-suite names.
bool tv_is_tls13_cipher(const char* name, size_t length);

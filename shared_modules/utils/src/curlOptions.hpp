// The option table of curlOptions.cpp, read by cURLWrapper.
#pragma once

#include <map>

#include <curl/curl.h>

#include <utils/requestImplementator.hpp>

extern const std::map<OPTION_REQUEST_TYPE, CURLoption> OPTION_REQUEST_TYPE_MAP;

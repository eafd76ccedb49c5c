// The request options and the interface each transfer kind of the request library offers.
#pragma once

#include <string>
#include <string_view>

// Request options of the library; the numbers are fixed (they index the
// option table), new ones are only appended.
enum OPTION_REQUEST_TYPE : int
{
    OPT_URL = 0,
    OPT_CAINFO = 1,
    OPT_TIMEOUT_MS = 2,
    OPT_WRITEDATA = 3,
    OPT_USERAGENT = 4,
    OPT_POSTFIELDS = 5,
    OPT_WRITEFUNCTION = 6,
    OPT_POSTFIELDSIZE = 7,
    OPT_CUSTOMREQUEST = 8,
    OPT_UNIX_SOCKET_PATH = 9,
    OPT_FAILONERROR = 10,
    OPT_FOLLOWLOCATION = 11,
    OPT_MAXREDIRS = 12,
    OPT_SSL_VERIFYPEER = 13,
    OPT_SSLCERT = 14,
    OPT_SSLKEY = 15,
    OPT_USERPWD = 16,
    OPT_ACCEPT_ENCODING = 17,
    OPT_REDIR_PROTOCOLS = 18
};

// What a request object drives: options, headers and the transfer.
class IRequestImplementator
{
public:
    virtual ~IRequestImplementator() = default;
    virtual void setOptionPtr(OPTION_REQUEST_TYPE option, void* pointer) = 0;
    virtual void setOptionString(OPTION_REQUEST_TYPE option, const std::string& text) = 0;
    virtual void setOptionStringView(OPTION_REQUEST_TYPE option, std::string_view view) = 0;
    virtual void setOptionLong(OPTION_REQUEST_TYPE option, long number) = 0;
    virtual void execute() = 0;
    virtual void appendHeader(const std::string& line) = 0;
};

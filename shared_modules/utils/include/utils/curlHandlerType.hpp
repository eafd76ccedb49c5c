// The handler kinds of the HTTP request library, chosen per request by its callers.
#pragma once

// Transfer handler of a request: blocking easy interface, or the multi
// interface polled so that a stop flag can end the transfer.
enum class CurlHandlerTypeEnum : int
{
    SINGLE = 0,
    MULTI = 1
};

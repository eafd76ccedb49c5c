// cURLSingleHandler of curlSingleHandler.cpp, for requests without a stop flag.
#pragma once

#include "curlHandler.hpp"

// Blocking transfer through the easy interface.
class cURLSingleHandler final : public ICURLHandler
{
public:
    cURLSingleHandler()
        : ICURLHandler(CurlHandlerTypeEnum::SINGLE)
    {
    }

    void execute() override;
};

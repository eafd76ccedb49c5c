// URL and HttpURL, the addresses the request library's callers give.
#pragma once

#include <string>
#include <utility>

// Address of a request; the request library reads only its text.
class URL
{
public:
    virtual ~URL() = default;

    const std::string& url() const { return m_url; }

protected:
    explicit URL(std::string url)
        : m_url(std::move(url))
    {
    }

private:
    std::string m_url;
};

class HttpURL final : public URL
{
public:
    explicit HttpURL(std::string url)
        : URL(std::move(url))
    {
    }
};

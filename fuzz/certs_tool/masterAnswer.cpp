// The master's answer as the fetch reads it: header lines through the
// capture callback, the captured value through the generation parser and the
// message quoting, and the body through the body cap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "certs_tool/masterFetch.hpp"
#include "certs_tool/masterTransport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find("\r\n\r\n");
    std::string_view head = input.substr(0, split);
    std::string_view body = split == std::string_view::npos ? std::string_view() : input.substr(split + 4);

    std::optional<std::string> value;
    manager_certs::HeaderCapture capture {"Kelto-CA-Generation", &value};
    while (!head.empty())
    {
        std::size_t end = head.find('\n');
        std::string line(head.substr(0, end == std::string_view::npos ? head.size() : end + 1));
        manager_certs::captureHeader(line.data(), 1, line.size(), &capture);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    }
    if (value)
    {
        manager_certs::parseGeneration(*value);
        manager_certs::quotedForMessage(*value);
    }
    std::string received;
    manager_certs::CappedBody capped {&received, 4096, false};
    std::string copy(body);
    manager_certs::appendCapped(copy.data(), 1, copy.size(), &capped);
    return 0;
}

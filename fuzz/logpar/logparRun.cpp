// Log lines run through a fixed set of compiled patterns; the first byte
// picks the pattern.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <hlp/apply.hpp>

#include "logparFixture.hpp"

// Compiles nine patterns once, applies the one chosen by the first byte to the rest of the input,
// and serialises the resulting event.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<hlp::parser::Parser> parsers = []
    {
        std::vector<hlp::parser::Parser> built;
        for (const char* pattern : {
                 R"(<source.ip> <_kv/kv/=/ /"/\\><event.start/%FT%TZ>(? [<_x>]))",
                 "<source.ip>?<_host> <source.port>",
                 "<?source.ip>-<event.code>",
                 "<~/ip> <labels/=/,/'/\\\\>",
                 "<num.double> <num.scaled> <num.count>",
                 "<_n/long> <_q/quoted> <_j/json>",
                 "<_csv/csv/a/b/c>|<_u/uri> <_ua/useragent>",
                 "<event.start/SYSLOG> <_h/fqdn> <_f/file>: <message>",
                 "<_x/xml> <_t/alphanumeric>(? <_b/bool>) <_e/between/[/]>",
             })
        {
            built.push_back(fuzzLogpar().build(pattern));
        }
        return built;
    }();
    if (size == 0)
    {
        return 0;
    }
    // Subtracting '0' lets an input name its pattern by digit: '0' to '8' give indexes 0 to 8, and
    // '9' wraps to 0. The cast keeps lower bytes from going negative: 0x2F becomes 255, and 255 %
    // 9 is 3.
    const auto& parser = parsers[static_cast<uint8_t>(data[0] - '0') % parsers.size()];
    json::Json event;
    hlp::parser::parseInto(parser, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), event, true);
    event.str();
    return 0;
}

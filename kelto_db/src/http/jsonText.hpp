// The JSON text forms of the database daemon's HTTP answers: strings, integers, unset fields.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <line_format/lineFormat.hpp>

namespace kdb::http
{

// Marks an integer field that a record leaves unset.
inline constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

// Text between double quotes with the escapes of the API's answers: bytes from
// 0x7f up are copied as they are, as the records hold them.
inline void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    base::logging::appendJsonEscaped(out, text, base::logging::OtherControls::Unicode);
    out += '"';
}

// Members of one compact object; empty texts, a lone blank and unset integers are left out.
class ObjectWriter
{
public:
    explicit ObjectWriter(std::string& out)
        : m_out(out)
    {
        m_out += '{';
    }

    void text(std::string_view key, std::string_view value)
    {
        if (value.empty() || value == " ")
        {
            return;
        }
        member(key);
        appendQuoted(m_out, value);
    }

    void integer(std::string_view key, std::int64_t value)
    {
        if (value == kUnset)
        {
            return;
        }
        member(key);
        m_out += std::to_string(value);
    }

    void close() { m_out += '}'; }

private:
    void member(std::string_view key)
    {
        if (m_any)
        {
            m_out += ',';
        }
        m_any = true;
        appendQuoted(m_out, key);
        m_out += ':';
    }

    std::string& m_out;
    bool m_any {false};
};

} // namespace kdb::http

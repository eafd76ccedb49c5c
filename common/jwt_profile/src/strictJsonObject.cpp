// The strict object reader on rapidjson's events: one flat object, known members once each.
#include <jwt_profile/strictJsonObject.hpp>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace jwt_profile::v1
{
namespace
{
// Reads the reader's events into the object and refuses the first breach of the profile.
template<std::size_t N>
class StrictHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StrictHandler<N>>
{
public:
    // Holds references to the table and the result, so both must outlive the handler. A handler
    // serves one parse, as nothing resets its state.
    StrictHandler(const std::array<JsonField, N>& fields, StrictJsonObject<N>& out)
        : m_fields(fields)
        , m_out(out)
    {
    }

    // To be asked after parsing: unknown and repeated names are refused as they arrive, but a
    // missing one shows only at the end. The text {} closes properly and still fails here.
    bool complete() const
    {
        if (!m_closed)
        {
            return false;
        }
        for (const bool seen : m_seen)
        {
            if (!seen)
            {
                return false;
            }
        }
        return true;
    }

    bool StartObject()
    {
        // Refuses an object nested as a value, since the depth is then already 1.
        if (m_depth != 0 || m_closed)
        {
            return false;
        }
        m_depth = 1;
        return true;
    }

    bool Key(const char* name, rapidjson::SizeType length, bool)
    {
        const std::string_view key(name, length);
        for (std::size_t i = 0; i < N; ++i)
        {
            if (m_fields[i].name == key)
            {
                if (m_seen[i])
                {
                    return false;
                }
                m_seen[i] = true;
                // Remembers the slot for the value event that follows: with the table alg, typ,
                // the key "typ" sends the next string to texts[1].
                m_current = i;
                return true;
            }
        }
        return false;
    }

    bool EndObject(rapidjson::SizeType)
    {
        m_depth = 0;
        m_closed = true;
        return true;
    }

    bool String(const char* value, rapidjson::SizeType length, bool)
    {
        // Without the depth test, a bare top-level string would land in slot 0, where m_current
        // starts.
        if (m_depth != 1 || m_fields[m_current].kind != JsonKind::String)
        {
            return false;
        }
        m_out.texts[m_current].assign(value, length);
        return true;
    }

    // Numbers arrive as their text (kParseNumbersAsStringsFlag), so fractions and
    // exponents are told apart from integers exactly.
    bool RawNumber(const char* value, rapidjson::SizeType length, bool)
    {
        if (m_depth != 1 || m_fields[m_current].kind != JsonKind::Integer)
        {
            return false;
        }
        std::string_view digits(value, length);
        // Valid JSON for zero, accepted here because the digit loop below refuses the minus sign
        // of any other number.
        if (digits == "-0")
        {
            m_out.integers[m_current] = 0;
            return true;
        }
        std::int64_t number = 0;
        for (const char c : digits)
        {
            if (c < '0' || c > '9')
            {
                return false;
            }
            const int digit = c - '0';
            // Tests before multiplying, as signed overflow is undefined. After 922337203685477580
            // a digit 7 still fits and gives INT64_MAX, while an 8 is refused.
            if (number > (INT64_MAX - digit) / 10)
            {
                return false;
            }
            number = number * 10 + digit;
        }
        m_out.integers[m_current] = number;
        return true;
    }

    // Everything else the reader may report is outside the profile.
    bool Default() { return false; }

private:
    const std::array<JsonField, N>& m_fields;
    StrictJsonObject<N>& m_out;
    std::array<bool, N> m_seen {};
    std::size_t m_current {0};
    int m_depth {0};
    bool m_closed {false};
};
} // namespace

template<std::size_t N>
bool StrictJsonObject<N>::parse(const std::array<JsonField, N>& fields, std::string_view text, StrictJsonObject& out)
{
    // Clears what an earlier parse left in a reused object.
    out = StrictJsonObject {};
    // Pure ASCII; a NUL byte would also end the reader's stream early.
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80)
        {
            return false;
        }
    }
    // The length is passed along because a string_view need not end in a NUL.
    rapidjson::MemoryStream stream(text.data(), text.size());
    StrictHandler<N> handler(fields, out);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    // The reader also reports an error for anything but whitespace after the object, so trailing
    // text is refused.
    const bool read = !reader.Parse<kFlags>(stream, handler).IsError() && handler.complete();
    if (!read)
    {
        // A failure midway may have filled some slots, and callers must not see those partial
        // values.
        out = StrictJsonObject {};
    }
    return read;
}

// The template body is visible only in this source, so a table of another size needs a line here
// and an extern one in the header, or it will not link.
template struct StrictJsonObject<2>;
template struct StrictJsonObject<3>;
template struct StrictJsonObject<4>;
template struct StrictJsonObject<6>;

} // namespace jwt_profile::v1

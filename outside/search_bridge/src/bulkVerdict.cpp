// allIndexed, a bulk answer's top-level "errors" read without parsing its items.
#include "bulkVerdict.hpp"

#include <nlohmann/json.hpp>

namespace search_bridge
{
namespace
{
// Reads an answer only as far as its top-level "errors".
class AllIndexedReader : public nlohmann::json_sax<nlohmann::json>
{
public:
    bool allIndexed() const { return m_allIndexed; }

    bool null() override { return value(); }
    bool boolean(bool flag) override
    {
        if (m_depth == 1 && m_atErrors)
        {
            m_allIndexed = !flag;
            return false;
        }
        return value();
    }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override
    {
        ++m_depth;
        m_atErrors = false;
        return true;
    }
    bool key(string_t& name) override
    {
        m_atErrors = m_depth == 1 && name == "errors";
        // Items before the verdict: the answer is sorted out item by item anyway.
        return m_depth != 1 || name != "items";
    }
    bool end_object() override
    {
        --m_depth;
        return value();
    }
    bool start_array(std::size_t) override
    {
        // Only an object at the top holds the verdict.
        if (m_depth == 0)
        {
            return false;
        }
        ++m_depth;
        m_atErrors = false;
        return true;
    }
    bool end_array() override
    {
        --m_depth;
        return value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value()
    {
        m_atErrors = false;
        return m_depth > 0;
    }

    unsigned m_depth {0};
    bool m_atErrors {false};
    bool m_allIndexed {false};
};
} // namespace

bool allIndexed(const std::string& body)
{
    AllIndexedReader reader;
    nlohmann::json::sax_parse(body, &reader);
    return reader.allIndexed();
}
} // namespace search_bridge

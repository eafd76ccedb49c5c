// Recognises a tester-made session by its namespace pattern and description.
#include <api/tester/logtestSession.hpp>

#include <algorithm>

namespace api::tester
{
// The length is compared first, so exactly six characters follow the prefix: logtest_0a1b2c
// passes, logtest_0A1B2C and logtest_0a1b do not. The description must match too, which excludes a
// user's session on a namespace of that shape.
bool isTesterMade(const ::router::test::EntryPost& session)
{
    const std::string_view space = session.namespaceId.toStr();
    if (space.size() != LOGTEST_PREFIX.size() + LOGTEST_DIGITS || !space.starts_with(LOGTEST_PREFIX))
    {
        return false;
    }
    const auto digits = space.substr(LOGTEST_PREFIX.size());
    return std::all_of(digits.begin(),
                       digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })
           && session.description == LOGTEST_DESCRIPTION;
}
} // namespace api::tester

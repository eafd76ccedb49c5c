// The backend tests' kit: terms that log their names and answer fixed results, and events.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include <base/expression.hpp>
#include <base/json.hpp>
#include <base/result.hpp>

namespace bk::test
{
using EventTerm = base::Term<base::TermFunction>;

// Terms that append their name to a shared run log and answer a fixed result
// with their name as trace text.
class Graph
{
public:
    base::FormulaPtr term(const std::string& name, bool success)
    {
        auto ran = m_ran;
        return EventTerm::create(name,
                                 [ran, name, success](std::shared_ptr<json::Json> event)
                                 {
                                     ran->push_back(name);
                                     return base::result::Result<std::shared_ptr<json::Json>>(
                                         std::move(event), name, success);
                                 });
    }

    // Sets the boolean at path and succeeds without a trace.
    base::FormulaPtr writing(const std::string& name, const std::string& path)
    {
        auto ran = m_ran;
        return EventTerm::create(name,
                                 [ran, name, path](std::shared_ptr<json::Json> event)
                                 {
                                     ran->push_back(name);
                                     event->setBool(true, path);
                                     return base::result::makeSuccess(std::move(event));
                                 });
    }

    base::FormulaPtr throwing(const std::string& name, std::function<void(json::Json&)> before, bool standard = true)
    {
        auto ran = m_ran;
        return EventTerm::create(name,
                                 [ran, name, before, standard](std::shared_ptr<json::Json> event)
                                     -> base::result::Result<std::shared_ptr<json::Json>>
                                 {
                                     ran->push_back(name);
                                     before(*event);
                                     if (standard)
                                     {
                                         throw std::runtime_error("boom");
                                     }
                                     throw 42;
                                 });
    }

    std::vector<std::string> taken() { return std::exchange(*m_ran, {}); }

private:
    std::shared_ptr<std::vector<std::string>> m_ran {std::make_shared<std::vector<std::string>>()};
};

inline std::shared_ptr<json::Json> event()
{
    return std::make_shared<json::Json>("{}");
}
} // namespace bk::test

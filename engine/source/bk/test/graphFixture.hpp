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

    // A term of both forms, as a build without traces makes it: `work` on the
    // event in place, the function's result without a trace. Without its
    // direct form when `direct` is false.
    base::FormulaPtr both(const std::string& name, std::function<bool(json::Json&)> work, bool direct)
    {
        class Direct final : public base::DirectTerm
        {
        public:
            Direct(std::shared_ptr<std::vector<std::string>> ran, std::string name, std::function<bool(json::Json&)> work)
                : m_ran(std::move(ran))
                , m_name(std::move(name))
                , m_work(std::move(work))
            {
            }
            bool run(json::Json& event, const std::shared_ptr<const json::Json>& shared) const override
            {
                // Shared is the event itself.
                m_ran->push_back(shared.get() == &event ? m_name : m_name + " (not shared)");
                return m_work(event);
            }

        private:
            std::shared_ptr<std::vector<std::string>> m_ran;
            std::string m_name;
            std::function<bool(json::Json&)> m_work;
        };
        auto form = std::make_shared<const Direct>(m_ran, name, std::move(work));
        auto term = EventTerm::create(name,
                                      [form](std::shared_ptr<json::Json> event)
                                      {
                                          const bool holds = form->run(*event, event);
                                          return base::result::Result<std::shared_ptr<json::Json>>(std::move(event), holds);
                                      });
        if (direct)
        {
            term->setDirect(form);
        }
        return term;
    }

    // Succeeds with a new event, a copy of the one it was given.
    base::FormulaPtr replacing(const std::string& name)
    {
        auto ran = m_ran;
        return EventTerm::create(name,
                                 [ran, name](std::shared_ptr<json::Json> event)
                                 {
                                     ran->push_back(name);
                                     return base::result::Result<std::shared_ptr<json::Json>>(
                                         std::make_shared<json::Json>(*event), name, true);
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

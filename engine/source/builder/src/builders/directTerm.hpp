// Terms whose work is one call on the event in place, which the backend makes
// without the term's function where the build has no traces.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include "builders/types.hpp"

namespace builder::builders
{
// Run: bool(json::Json& event, const std::shared_ptr<const json::Json>& shared),
// whether the term holds; it may change the event.
template<typename Run>
class DirectOf final : public base::DirectTerm
{
public:
    explicit DirectOf(Run run)
        : m_run(std::move(run))
    {
    }

    bool run(json::Json& event, const std::shared_ptr<const json::Json>& shared) const override
    {
        return m_run(event, shared);
    }

private:
    Run m_run;
};

// A term whose work is `direct`, which says nothing of it: its function runs
// its direct form.
inline std::shared_ptr<TransformTerm> directTerm(std::string name, std::shared_ptr<const base::DirectTerm> direct)
{
    auto term = TransformTerm::create(std::move(name),
                                      [direct](std::shared_ptr<json::Json> event)
                                      {
                                          const bool holds = direct->run(*event, event);
                                          return base::result::Result<std::shared_ptr<json::Json>>(std::move(event), holds);
                                      });
    term->setDirect(std::move(direct));
    return term;
}

// The same, whose direct form runs `run`.
template<typename Run>
std::shared_ptr<TransformTerm> directTerm(std::string name, Run run)
{
    return directTerm(std::move(name), std::shared_ptr<const base::DirectTerm>(std::make_shared<const DirectOf<Run>>(std::move(run))));
}

// The same, whose result says `text(holds)` (a text or a string) when traced.
template<typename Run, typename Text>
std::shared_ptr<TransformTerm> directTerm(std::string name, bool trace, Run run, Text text)
{
    if (!trace)
    {
        return directTerm(std::move(name), std::move(run));
    }
    return TransformTerm::create(std::move(name),
                                 [run = std::move(run), text = std::move(text)](std::shared_ptr<json::Json> event)
                                 {
                                     const bool holds = run(*event, event);
                                     return base::result::Result<std::shared_ptr<json::Json>>(
                                         std::move(event), std::string(text(holds)), holds);
                                 });
}
} // namespace builder::builders

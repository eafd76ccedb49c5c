// Builds and runs filter helpers as a check list does, for the filter helper tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "builders/helpers/registration.hpp"
#include "builders/operationTerm.hpp"
#include "helperFixture.hpp"

// Filter helpers built as a check list builds them: through the operation
// term, with the real registry and schema.
namespace filtertest
{
using namespace helpertest;

inline base::FormulaPtr buildFilter(
    const std::string& target, const std::string& helper, OpArgs args, bool trace, bool indexUnclassified = false)
{
    HelperFixture fixture(trace);
    auto registry = std::make_shared<builder::RegistryType>();
    registerFilterHelpers(*registry);
    fixture.ctx->setRegistry(registry);
    fixture.ctx->context().indexUnclassifiedEvents = indexUnclassified;
    return buildOperationTerm(helper, Reference(target), args, fixture.ctx, HelperType::FILTER);
}

inline Outcome runTerm(const base::FormulaPtr& term, const char* event)
{
    auto result = term->getPtr<TransformTerm>()->getFn()(std::make_shared<json::Json>(event));
    return {result.success(), result.payload()->str(), result.trace()};
}

// Every "{}" of the text replaced by the operation name.
inline std::string named(std::string text, const std::string& name)
{
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + name.size()))
    {
        text.replace(at, 2, name);
    }
    return text;
}

// One event: the outcome and the trace, where "{}" stands for the operation name.
struct FilterCase
{
    const char* event;
    bool success;
    const char* trace;
};

// Every case traced, and untraced with no trace at all, through the function
// and the direct form; the event never changes.
inline void runCases(const std::string& target,
                     const std::string& helper,
                     const OpArgs& args,
                     const std::vector<FilterCase>& cases,
                     bool indexUnclassified = false)
{
    const auto loud = buildFilter(target, helper, args, true, indexUnclassified);
    const auto quiet = buildFilter(target, helper, args, false, indexUnclassified);
    const auto name = loud->getName();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(name + " on " + c.event);
        const auto traced = runTerm(loud, c.event);
        const auto untraced = runTerm(quiet, c.event);
        EXPECT_EQ(traced.success, c.success);
        EXPECT_EQ(untraced.success, c.success);
        EXPECT_EQ(traced.trace.value_or("<none>"), named(c.trace, name));
        EXPECT_FALSE(untraced.trace.has_value());
        EXPECT_EQ(traced.json, compact(c.event));
        EXPECT_EQ(untraced.json, compact(c.event));
        // The untraced term's direct form, which the backend runs, holds as its function does.
        if (const auto& direct = quiet->getPtr<TransformTerm>()->getDirect())
        {
            const auto event = std::make_shared<json::Json>(c.event);
            EXPECT_EQ(direct->run(*event, event), c.success);
            EXPECT_EQ(event->str(), compact(c.event));
        }
    }
}

inline std::string operationName(const std::string& target, const std::string& helper, const OpArgs& args)
{
    std::string texts;
    for (const auto& arg : args)
    {
        texts += (texts.empty() ? "" : ", ") + arg->text();
    }
    return texts.empty() ? target + ": " + helper : fmt::format("{}: {}({})", target, helper, texts);
}

// The build fails with the helper's text, "{}" standing for the operation name,
// wrapped by the operation term.
inline void expectBuildError(const std::string& target,
                             const std::string& helper,
                             const OpArgs& args,
                             const std::string& message)
{
    const auto name = operationName(target, helper, args);
    const auto expected = fmt::format("Failed to build operation '{}': {}", name, named(message, name));
    EXPECT_THAT([&] { buildFilter(target, helper, args, true); }, throwsMessage(expected)) << expected;
}

inline OpArgs values(const std::vector<const char*>& texts)
{
    OpArgs args;
    for (const auto* text : texts)
    {
        args.push_back(val(text));
    }
    return args;
}
} // namespace filtertest

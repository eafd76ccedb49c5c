// Tests of the program builder: node kinds, trace publishing, bad graphs, shared nodes,
// shared closures and deep chains.
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <base/expression.hpp>

#include "graphFixture.hpp"
#include "rx/controller.hpp"
#include "rx/exprBuilder.hpp"

using namespace bk::rx;
using bk::test::Graph;
using F = base::FormulaPtr;

namespace
{
struct KindCase
{
    std::string label;
    // Builds the graph into the Graph it is handed, not up front, because the terms report their
    // runs there and each case gets a fresh one.
    std::function<F(Graph&)> make;
    // Term names in run order, with repeats: a term reached along two paths is listed twice if
    // both paths run it.
    std::vector<std::string> ran;
    bool success;
};

// Which operands run, in which order, and the flag an operation leaves.
TEST(ExprBuilderTest, NodeKinds)
{
    // The item starts with its flag true. To show an empty and passing on a failure, the row first
    // needs a failing t1: it turns the flag false, the or goes on, and the empty and leaves false.
    const std::vector<KindCase> cases {
        {"and stops at the first failure",
         [](Graph& g) { return base::And::create("and", {g.term("t1", true), g.term("t2", false), g.term("t3", true)}); },
         {"t1", "t2"},
         false},
        {"and of successes",
         [](Graph& g) { return base::And::create("and", {g.term("t1", true), g.term("t2", true), g.term("t3", true)}); },
         {"t1", "t2", "t3"},
         true},
        {"or stops at the first success",
         [](Graph& g) { return base::Or::create("or", {g.term("t1", true), g.term("t2", true)}); },
         {"t1"},
         true},
        {"or of failures",
         [](Graph& g) { return base::Or::create("or", {g.term("t1", false), g.term("t2", false)}); },
         {"t1", "t2"},
         false},
        {"empty and keeps the incoming failure",
         [](Graph& g) { return base::Or::create("or", {g.term("t1", false), base::And::create("and", {})}); },
         {"t1"},
         false},
        {"empty or keeps the incoming success",
         [](Graph&) { return base::Or::create("or", {}); },
         {},
         true},
        {"chain runs every child and succeeds",
         [](Graph& g) { return base::Chain::create("chain", {g.term("t1", false), g.term("t2", false)}); },
         {"t1", "t2"},
         true},
        {"broadcast runs every child and succeeds",
         [](Graph& g) { return base::Broadcast::create("bc", {g.term("t1", false), g.term("t2", false)}); },
         {"t1", "t2"},
         true},
        {"empty chain after a failure succeeds",
         [](Graph& g) { return base::And::create("and", {g.term("t1", true), base::Chain::create("chain", {})}); },
         {"t1"},
         true},
        {"implication with a failing condition",
         [](Graph& g) { return base::Implication::create("imp", g.term("c", false), g.term("q", true)); },
         {"c"},
         false},
        {"implication keeps the condition's flag",
         [](Graph& g) { return base::Implication::create("imp", g.term("c", true), g.term("q", false)); },
         {"c", "q"},
         true},
        {"nested or before the next and operand",
         [](Graph& g)
         {
             // t1 fails, t2 succeeds and ends the or with true, so the and goes on to t3. The or's
             // success must not skip past the outer operation.
             return base::And::create(
                 "and", {base::Or::create("or", {g.term("t1", false), g.term("t2", true)}), g.term("t3", true)});
         },
         {"t1", "t2", "t3"},
         true},
        {"nested or that fails stops the and",
         [](Graph& g)
         {
             // Both operands fail, so the or leaves false and the and stops there: t3 is missing
             // from the expected list.
             return base::And::create(
                 "and", {base::Or::create("or", {g.term("t1", false), g.term("t2", false)}), g.term("t3", true)});
         },
         {"t1", "t2"},
         false},
        {"term at the root",
         [](Graph& g) { return g.term("t1", false); },
         {"t1"},
         false},
        {"chain ending an and operand",
         [](Graph& g) { return base::And::create("and", {base::Chain::create("chain", {g.term("t1", false)}), g.term("t2", true)}); },
         {"t1", "t2"},
         true},
        {"chain ending an or operand",
         [](Graph& g) { return base::Or::create("or", {base::Chain::create("chain", {g.term("t1", false)}), g.term("t2", true)}); },
         {"t1"},
         true},
        {"failed implication ending an or operand",
         [](Graph& g)
         {
             // c fails, so q is passed over and the implication leaves false. For the or that
             // means going on to t2, not stopping.
             return base::Or::create(
                 "or", {base::Implication::create("imp", g.term("c", false), g.term("q", true)), g.term("t2", true)});
         },
         {"c", "t2"},
         true},
        // A shared node's steps end at the jump after them where first built;
        // called from elsewhere, its last step must not take that jump.
        {"shared or called where its last term was followed by an and's jump",
         [](Graph& g)
         {
             // s1 and s2 fail under a1, which stops before t1. Under a2 they run again and fail
             // again, and there the failure must lead on to t2, whose success ends both ors.
             const auto shared = base::Or::create("shared", {g.term("s1", false), g.term("s2", false)});
             return base::Or::create("or",
                                     {base::And::create("a1", {shared, g.term("t1", true)}),
                                      base::Or::create("a2", {shared, g.term("t2", true)})});
         },
         {"s1", "s2", "s1", "s2", "t2"},
         true},
        {"shared chain called where it was followed by an or's jump",
         [](Graph& g)
         {
             // t0 fails, so o1 is passed over and s1 runs once only, on the path through a2. The
             // chain turns its failure into success, the and goes on to t2, and t2's failure is
             // the final flag.
             const auto shared = base::Chain::create("shared", {g.term("s1", false)});
             return base::Or::create(
                 "or",
                 {base::And::create("a1", {g.term("t0", false), base::Or::create("o1", {shared, g.term("t1", true)})}),
                  base::And::create("a2", {shared, g.term("t2", false)})});
         },
         {"t0", "s1", "t2"},
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Graph g;
        const auto formula = c.make(g);
        // The params hold plain pointers to the tracers and the name set, so both are locals that
        // live past the build.
        detail::Tracers tracers;
        const std::unordered_set<std::string> traceables;
        detail::ExprBuilder::BuildParams params;
        params.tracers = &tracers;
        params.traceables = &traceables;
        const auto program = detail::ExprBuilder::recBuild(formula, params);

        // The second argument is the flag the program starts from; a root with no operands leaves
        // it as it is.
        detail::Item item(bk::test::event(), true);
        program.run(item);
        EXPECT_EQ(g.taken(), c.ran);
        EXPECT_EQ(item.success(), c.success);
        // No name is traceable here, so the build must not have registered a tracer.
        EXPECT_TRUE(tracers.empty());
    }
}

struct DirectCase
{
    std::string label;
    // The flag goes on to the terms made with both(): true runs them through their direct form,
    // false through their function. The graph is otherwise the same.
    std::function<F(Graph&, bool)> make;
};

// A term run through its direct form leaves the item as its function would:
// outcome, trace, event and the terms that ran.
TEST(ExprBuilderTest, DirectTermsLeaveTheItemAsTheirFunctions)
{
    // Makes a term body that writes to the event before giving its outcome, so a failing term
    // changes the event too. The path is captured by value because the string it refers to is gone
    // once the call ends.
    const auto set = [](const std::string& path, bool holds)
    {
        return [path, holds](json::Json& event)
        {
            event.setBool(true, path);
            return holds;
        };
    };
    // Makes a body that writes and then throws, either a standard exception or an int. The write
    // comes first so that the comparison covers what becomes of a change made before the throw.
    const auto throwing = [](bool standard)
    {
        // The return type is spelled out because a body that only throws would be deduced as
        // returning void.
        return [standard](json::Json& event) -> bool
        {
            event.setBool(true, "/before");
            if (standard)
            {
                throw std::runtime_error("boom");
            }
            throw 42;
        };
    };
    const std::vector<DirectCase> cases {
        {"holds and changes the event", [&](Graph& g, bool d) { return g.both("d", set("/a", true), d); }},
        {"fails after a traced term: no trace left",
         [&](Graph& g, bool d) { return base::Chain::create("c", {g.term("t", true), g.both("d", set("/a", false), d)}); }},
        {"and stops at a failing one",
         [&](Graph& g, bool d)
         { return base::And::create("and", {g.both("d1", set("/a", false), d), g.both("d2", set("/b", true), d)}); }},
        {"or passes a failing one over",
         [&](Graph& g, bool d)
         { return base::Or::create("or", {g.both("d1", set("/a", false), d), g.both("d2", set("/b", true), d)}); }},
        {"throws a standard exception, the change kept",
         [&](Graph& g, bool d) { return base::Chain::create("c", {g.both("d", throwing(true), d), g.term("t", true)}); }},
        {"throws something else", [&](Graph& g, bool d) { return g.both("d", throwing(false), d); }},
        {"after a term that replaced the event",
         [&](Graph& g, bool d) { return base::And::create("and", {g.replacing("r"), g.both("d", set("/a", true), d)}); }},
        {"implication on a direct condition",
         [&](Graph& g, bool d) { return base::Implication::create("imp", g.both("c", set("/a", true), d), g.term("q", false)); }},
        // The shared node's steps are called from the second operand: its last
        // term is followed by the first operand's jump, which that call must not take.
        {"a node shared by two operands, called from the second",
         [&](Graph& g, bool d)
         {
             // s1 and s2 fail under a1, so t1 is passed over. The second operand calls the same
             // steps again and must then reach t2, which writes /t2 and makes the or succeed.
             const auto shared =
                 base::Or::create("shared", {g.both("s1", set("/s1", false), d), g.both("s2", set("/s2", false), d)});
             return base::Or::create("or",
                                     {base::And::create("a1", {shared, g.term("t1", true)}),
                                      base::Or::create("a2", {shared, g.both("t2", set("/t2", true), d)})});
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // What one run leaves behind, taken as values because the graph and the item end with the
        // run. The trace is optional so that having none differs from having an empty one.
        struct Outcome
        {
            std::vector<std::string> ran;
            bool success;
            std::optional<std::string> trace;
            std::string event;
        };
        // Builds the graph, program and item anew for the chosen form, so nothing recorded in one
        // run can show up in the other.
        const auto outcome = [&c](bool direct)
        {
            Graph g;
            detail::Tracers tracers;
            const std::unordered_set<std::string> traceables;
            detail::ExprBuilder::BuildParams params;
            params.tracers = &tracers;
            params.traceables = &traceables;
            const auto program = detail::ExprBuilder::recBuild(c.make(g, direct), params);
            detail::Item item(bk::test::event(), true);
            program.run(item);
            return Outcome {g.taken(), item.success(), item.trace(), item.payload()->str()};
        };
        // The table holds no expected values: the run through the functions is the reference, and
        // the direct run has to equal it in all four fields.
        const auto viaFunction = outcome(false);
        const auto viaDirect = outcome(true);
        EXPECT_EQ(viaDirect.ran, viaFunction.ran);
        EXPECT_EQ(viaDirect.success, viaFunction.success);
        EXPECT_EQ(viaDirect.trace, viaFunction.trace);
        EXPECT_EQ(viaDirect.event, viaFunction.event);
    }
}

// The program calls the direct form, not the function, and publishes its outcome.
TEST(ExprBuilderTest, DirectFormsAreCalledAndPublish)
{
    // Fails just as the term's function below does, so the two differ in what they write to /by.
    // That value tells which one the program called.
    class Direct final : public base::DirectTerm
    {
    public:
        bool run(json::Json& event, const std::shared_ptr<const json::Json>&) const override
        {
            event.setString("direct", "/by");
            return false;
        }
    };
    auto term = bk::test::EventTerm::create("t",
                                            [](std::shared_ptr<json::Json> event)
                                            {
                                                event->setString("function", "/by");
                                                return base::result::makeFailure(std::move(event));
                                            });
    term->setDirect(std::make_shared<const Direct>());
    Controller controller(base::Chain::create("root", {term}), {"t"}, {});
    // Pairs of trace text and flag, in the order the subscriber receives them.
    std::vector<std::pair<std::string, bool>> published;
    ASSERT_TRUE(std::holds_alternative<bk::Subscription>(controller.subscribe(
        "t", [&published](const std::string& text, bool success) { published.emplace_back(text, success); })));
    const auto out = controller.ingestGet(bk::test::event());
    EXPECT_EQ(out->getString("/by"), "direct");
    // One publication, carrying the term's own failure although the chain around it turns the flag
    // to success.
    EXPECT_EQ(published, (std::vector<std::pair<std::string, bool>> {{"", false}}));
}

// Collects (asset, trace) pairs from every subscribed asset.
class TraceLog
{
public:
    // The callback keeps a pointer to this log, so the log has to stay in place while the
    // controller may publish. The asset name is captured by value since the argument may be a
    // temporary.
    void listen(bk::IController& controller, const std::string& asset)
    {
        auto result = controller.subscribe(asset,
                                           [this, asset](const std::string& text, bool)
                                           { m_lines.push_back(asset + ":" + text); });
        // A fatal assertion leaves only this method; the calling test is marked failed but carries
        // on.
        ASSERT_TRUE(std::holds_alternative<bk::Subscription>(result));
    }

    // Hands the lines over and leaves the list empty, so a later call returns just what arrived
    // since.
    std::vector<std::string> taken() { return std::exchange(m_lines, {}); }

private:
    // One list for all subscribed assets, so a comparison also checks the order between assets.
    std::vector<std::string> m_lines;
};

TEST(ExprBuilderTest, TermsPublishToTheNearestTracedNode)
{
    Graph g;
    // A traced, B traced inside it, t4 traced by its own name; S names two nodes.
    const auto b = base::Chain::create("B", {g.term("t2", true)});
    // t3 comes after B to show that leaving B makes A the publisher again. The term free has no
    // traced node above it and is not traced itself, so it gives no line.
    const auto graph = base::Chain::create(
        "root",
        {base::Chain::create("A", {g.term("t1", true), b, g.term("t3", true), g.term("t4", true)}),
         base::Chain::create("S", {g.term("s1", true)}),
         g.term("free", true),
         base::Chain::create("S", {g.term("s2", true)})});
    // The name unused belongs to no node of the graph.
    Controller controller(graph, {"A", "B", "t4", "S", "unused"}, {});
    TraceLog log;
    for (const auto* asset : {"A", "B", "t4", "S"})
    {
        log.listen(controller, asset);
    }

    controller.ingest(bk::test::event());
    EXPECT_EQ(log.taken(), (std::vector<std::string> {"A:t1", "B:t2", "A:t3", "t4:t4", "S:s1", "S:s2"}));

    // The set keeps the names it was given, five of them, whether or not a node bears them.
    // Subscribing is stricter: a name that no node bears is refused with an error.
    EXPECT_EQ(controller.getTraceables().size(), 5U);
    const auto missing = controller.subscribe("unused", [](const std::string&, bool) {});
    ASSERT_TRUE(std::holds_alternative<base::Error>(missing));
    EXPECT_EQ(std::get<base::Error>(missing).message, "Traceable not found");
}

TEST(ExprBuilderTest, PublisherIsRestoredWhenABuildFails)
{
    Graph g;
    detail::Tracers tracers;
    const std::unordered_set<std::string> traceables {"A"};
    detail::ExprBuilder::BuildParams params;
    params.tracers = &tracers;
    params.traceables = &traceables;
    // A publisher that is not null, so that putting the old one back can be told from merely
    // clearing it.
    const auto outer = std::make_shared<detail::Tracer>();
    params.publisher = outer;

    // The null sits two levels down: the build has already entered A and made it the publisher
    // when it throws.
    const auto bad = base::Chain::create("A", {g.term("t1", true), base::Chain::create("inner", {nullptr})});
    try
    {
        detail::ExprBuilder::recBuild(bad, params);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Expression is null");
    }
    // Compares the pointers: it must be the same tracer object as before the call.
    EXPECT_EQ(params.publisher, outer);
    // The failed build undoes the publisher but not the registration: A's tracer was added before
    // its operands were built and stays.
    EXPECT_TRUE(tracers.contains("A"));
}

// Node classes that claim a kind they are not.
class Stray : public base::Formula
{
public:
    // Derives from Formula directly, so it is neither a term nor an operation.
    Stray()
        : Formula("stray", "Stray")
    {
    }
};

class NoKind : public base::Operation
{
public:
    // An operation that overrides none of the kind checks, so the builder finds no kind to build
    // it as.
    NoKind()
        : Operation("nokind", "NoKind", {})
    {
    }
};

class FakeAnd : public base::Operation
{
public:
    FakeAnd()
        : Operation("fake", "FakeAnd", {})
    {
    }
    // Answers yes to the and check without being a base::And, so the kind is accepted and the cast
    // that follows is what fails.
    bool isAnd() const override { return true; }
};

TEST(ExprBuilderTest, BadGraphsFailTheBuild)
{
    const std::vector<std::pair<F, std::string>> cases {
        {nullptr, "Expression is null"},
        {base::Or::create("or", {nullptr}), "Expression is null"},
        {std::make_shared<Stray>(), "Unsupported expression type"},
        {std::make_shared<NoKind>(), "Unsupported operation type"},
        {std::make_shared<FakeAnd>(), "Error trying to downcast"},
    };
    for (const auto& [formula, message] : cases)
    {
        SCOPED_TRACE(message);
        try
        {
            // The graph is built in the constructor, so a bad one is reported here, before any
            // event is ingested.
            Controller controller(formula, {}, {});
            FAIL() << "no throw";
        }
        catch (const std::runtime_error& e)
        {
            // Looks for the message as a part of the text, so the exception may say more around
            // it.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(ExprBuilderTest, SharedNodesAreBuiltOnceAndRunPerPath)
{
    Graph g;
    const auto shared = g.term("n", true);
    // The same term is reached three times, once below A and twice directly. The build has to keep
    // these apart by publisher, since only the first may publish to A.
    const auto graph = base::Chain::create("root", {base::Chain::create("A", {shared}), shared, shared});
    Controller controller(graph, {"A"}, {});
    TraceLog log;
    log.listen(controller, "A");

    controller.ingest(bk::test::event());
    EXPECT_EQ(g.taken(), (std::vector<std::string> {"n", "n", "n"}));
    // Under A the shared term publishes to A; on the other paths to nobody.
    EXPECT_EQ(log.taken(), (std::vector<std::string> {"A:n"}));

    // 2^30 paths: building once per path would never finish.
    F deep = g.term("leaf", true);
    for (int level = 0; level < 30; ++level)
    {
        // Both operands are the node below, which doubles the paths at each level while adding
        // just one node: 30 levels give 1073741824 paths over 31 nodes.
        deep = base::Or::create("or" + std::to_string(level), {deep, deep});
    }
    const auto start = std::chrono::steady_clock::now();
    // Tracing or3 gives the lower levels a publisher that the upper ones lack, so the sharing must
    // hold on both sides of a traced node.
    Controller deepController(deep, {"or3"}, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    deepController.ingest(bk::test::event());
    // The leaf succeeds and each or stops at its first operand, so one path is run. The earlier n
    // entries are gone because taken() empties the record.
    EXPECT_EQ(g.taken(), (std::vector<std::string> {"leaf"}));
}

// Controllers run the terms' own closures: what a closure holds (a document
// of constants, a compiled parser) is not copied once per controller.
TEST(ExprBuilderTest, ControllersShareTheTermsClosures)
{
    struct Counted
    {
        // Shared by the copies, so a copy made of a copy, wherever it is held, counts in the same
        // place.
        std::shared_ptr<int> copies;
        Counted(std::shared_ptr<int> counter)
            : copies(std::move(counter))
        {
        }
        // Declaring this constructor suppresses the implicit move constructor, so moving a Counted
        // counts as a copy as well.
        Counted(const Counted& other)
            : copies(other.copies)
        {
            ++*copies;
        }
        base::result::Result<std::shared_ptr<json::Json>> operator()(std::shared_ptr<json::Json> event) const
        {
            return base::result::makeSuccess(std::move(event));
        }
    };
    auto copies = std::make_shared<int>(0);
    const auto term = bk::test::EventTerm::create("t", base::TermFunction(Counted(copies)));
    const auto graph = base::Or::create("root", {term, base::And::create("and", {term})});
    // Storing the closure in the function and the term may copy it. Reading the counter after that
    // leaves only the controllers' building and running to be measured.
    const auto before = *copies;
    // One controller traces the root and the other traces nothing, so both ways of building the
    // term are covered.
    Controller first(graph, {"root"}, {});
    Controller second(graph, {}, {});
    first.ingest(bk::test::event());
    second.ingest(bk::test::event());
    EXPECT_EQ(*copies, before);
}
} // namespace

namespace
{
// The shape the policy builder gives a chain of decoders: each one's check
// implies the Or of its children. Deeper than any call stack could hold one
// frame per level.
TEST(ExprBuilderTest, DeepChainsBuildRunAndGoWithoutDeepStack)
{
    constexpr int DEPTH = 100000;
    Graph g;
    F chain = g.term("last", true);
    std::unordered_set<std::string> traceables;
    // Goes from the deepest level up, each pass wrapping the chain made so far, so d0 ends up as
    // the root and d99999 sits just above the last term.
    for (int level = DEPTH - 1; level >= 0; --level)
    {
        const auto name = "decoder/d" + std::to_string(level) + "/0";
        traceables.insert(name);
        // The check holds, miss fails, and so the or goes on into the next level. Only the check
        // bears a traceable name; the implication and the or have suffixes that are not in the
        // set.
        chain = base::Implication::create(
            name + "/Node", g.term(name, true), base::Or::create(name + "/Children", {g.term("miss", false), chain}));
    }

    // Held by pointer so that it can be destroyed at a chosen point in the test. The empty
    // function is typed because make_unique cannot deduce a type from bare braces.
    auto controller = std::make_unique<Controller>(chain, traceables, std::function<void()> {});
    chain.reset();
    std::size_t traces = 0;
    for (const auto& name : {"decoder/d0/0", "decoder/d99999/0"})
    {
        ASSERT_TRUE(std::holds_alternative<bk::Subscription>(
            controller->subscribe(name, [&traces](const std::string&, bool) { ++traces; })));
    }
    const auto out = controller->ingestGet(bk::test::event());
    ASSERT_TRUE(out);
    const auto ran = g.taken();
    // Two terms per level, the check and miss, plus the final one: 2 * 100000 + 1 = 200001.
    ASSERT_EQ(ran.size(), 2U * DEPTH + 1);
    EXPECT_EQ(ran.back(), "last");
    // One trace from the first level and one from the deepest.
    EXPECT_EQ(traces, 2U);
    // Destroys the controller inside the test body: tearing down something this deep must not
    // recurse once per level either.
    controller.reset();
}
// What a graph means, run node by node: the flag each node leaves from the
// one it is given, and the terms run, in order.
struct Meaning
{
    // Keyed by address, so the nodes have to stay alive for as long as the table is used.
    std::unordered_map<const base::Formula*, bool> outcomes;
    std::vector<std::string> ran;

    // Plain recursion as the reference for the built program. A term ignores the incoming flag; an
    // and or an or without operands returns it unchanged. With operands, the first one runs
    // whatever the incoming flag is, since the stop check comes after it.
    bool of(const F& node, bool flag)
    {
        if (!node->isOperation())
        {
            ran.push_back(node->getName());
            return outcomes.at(node.get());
        }
        const auto& operands = node->getPtr<base::Operation>()->getOperands();
        if (node->isImplication())
        {
            // A failing condition gives false and the second operand is not visited. Otherwise
            // that operand is visited for the terms it runs, and the comma drops its flag in
            // favour of true.
            return of(operands[0], flag) && (of(operands[1], true), true);
        }
        for (const auto& operand : operands)
        {
            flag = of(operand, flag);
            if ((node->isAnd() && !flag) || (node->isOr() && flag))
            {
                break;
            }
        }
        return node->isChain() || node->isBroadcast() ? true : flag;
    }
};

// Graphs of every kind of node, nested, with nodes reached along several
// paths and terms of both forms, run as their meaning: the flag each step
// leaves decides which jumps the next one passes over.
TEST(ExprBuilderTest, RandomGraphsRunAsTheirMeaning)
{
    // A fixed seed, so the same sequence of numbers is drawn on each run.
    std::mt19937 random(20270102);
    // Gives a number from 0 to n - 1; n must be above zero.
    const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 400; ++round)
    {
        Graph g;
        Meaning meaning;
        // Finished nodes, from which later operands are drawn to get shared ones. It also keeps
        // them alive, which the addresses in the outcome table rely on.
        std::vector<F> built;
        int terms = 0;
        // A std::function because the body calls itself by name, which a lambda held in auto could
        // not do.
        const std::function<F(int)> make = [&](int depth) -> F
        {
            // About one request in six reuses a node. Nodes join the list only once complete, so a
            // node can never contain itself; but a reused one may be taller than the depth left.
            if (!built.empty() && below(6) == 0)
            {
                return built[static_cast<std::size_t>(below(static_cast<int>(built.size())))];
            }
            F node;
            // Depth zero forces a term, which ends the recursion; above that about one node in
            // three is a term.
            if (depth == 0 || below(3) == 0)
            {
                const bool holds = below(2) == 0;
                // The running number keeps names distinct, so the recorded order identifies the
                // terms exactly.
                const auto name = "t" + std::to_string(terms++);
                node = below(2) == 0 ? g.term(name, holds) : g.both(name, [holds](json::Json&) { return holds; }, true);
                meaning.outcomes[node.get()] = holds;
            }
            else
            {
                const auto kind = below(5);
                if (kind == 4)
                {
                    node = base::Implication::create("i", make(depth - 1), make(depth - 1));
                }
                else
                {
                    std::vector<F> operands;
                    // From 0 to 3 operands, so empty operations turn up too.
                    for (int count = below(4); count > 0; --count)
                    {
                        operands.push_back(make(depth - 1));
                    }
                    // The casts give the branches one type; pointers to different node classes
                    // would not combine in a conditional.
                    node = kind == 0   ? F(base::And::create("and", operands))
                           : kind == 1 ? F(base::Or::create("or", operands))
                           : kind == 2 ? F(base::Chain::create("chain", operands))
                                       : F(base::Broadcast::create("broadcast", operands));
                }
            }
            built.push_back(node);
            return node;
        };
        const auto root = make(4);
        // Both starting flags are tried because empty operations let the incoming one through, so
        // it can decide which terms run.
        for (const bool flag : {true, false})
        {
            // The record is cleared per flag to match taken(), which empties the graph's own.
            meaning.ran.clear();
            const bool expected = meaning.of(root, flag);
            detail::Item item(bk::test::event(), flag);
            detail::ExprBuilder::BuildParams params;
            detail::Tracers tracers;
            const std::unordered_set<std::string> traceables;
            params.tracers = &tracers;
            params.traceables = &traceables;
            detail::ExprBuilder::recBuild(root, params).run(item);
            // Stops at the first mismatch and names the round and flag that lead back to it.
            ASSERT_EQ(g.taken(), meaning.ran) << "round " << round << ", flag " << flag;
            ASSERT_EQ(item.success(), expected) << "round " << round << ", flag " << flag;
        }
    }
}
} // namespace

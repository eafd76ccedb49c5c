// Tests of guard dispatch in alternations: the same first match as trying in order, and
// skips only while traces are not listened to.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <base/expression.hpp>
#include <re2/re2.h>

#include "graphFixture.hpp"
#include "rx/exprBuilder.hpp"

using namespace bk::rx;
using bk::test::EventTerm;
using bk::test::Graph;
using F = base::FormulaPtr;
using Kind = base::TermGuard::Kind;

namespace
{
// A term that holds exactly when its guard does, as the builder's guarded
// terms do, and logs its name ("!" appended when it fails).
F guarded(const std::shared_ptr<std::vector<std::string>>& log,
          const std::string& name,
          Kind kind,
          const std::string& pointer,
          const std::string& text,
          double number = 0)
{
    // The term evaluates the whole condition by itself, whether or not a dispatch looked at its
    // guard. That makes it the reference: an operand skipped wrongly shows up as a different first
    // match.
    auto term = EventTerm::create(
        name,
        [log, name, kind, pointer, text, number](std::shared_ptr<json::Json> event)
        {
            // Null when the event lacks the field; an object, array, boolean or JSON null is found
            // but is neither number nor string. All of these fail whatever the kind.
            const auto* found = event->at(json::makeJsonPointer(pointer.c_str()));
            const auto meets = [&]
            {
                // A number can meet only the three numeric kinds and a string only the textual
                // ones: 5 does not equal the text "5", nor the other way round.
                if (found != nullptr && found->IsNumber())
                {
                    // Integers are compared as doubles too, so 5 and 5.0 are alike and
                    // 18446744073709551615 rounds to about 1.8e19, above a bound of 1e19.
                    const auto value = found->GetDouble();
                    switch (kind)
                    {
                        case Kind::AT_LEAST: return value >= number;
                        case Kind::AT_MOST: return value <= number;
                        case Kind::NUMBER_EQUALS: return value == number;
                        default: return false;
                    }
                }
                if (found == nullptr || !found->IsString())
                {
                    return false;
                }
                const std::string_view value(found->GetString(), found->GetStringLength());
                switch (kind)
                {
                    case Kind::EQUALS: return value == text;
                    case Kind::STARTS_WITH: return value.starts_with(text);
                    case Kind::CONTAINS: return value.find(text) != std::string_view::npos;
                    // Here text is a set of bytes, not a word. The empty value is ruled out first
                    // because front() on it is undefined.
                    case Kind::FIRST_OF: return !value.empty() && text.find(value.front()) != std::string::npos;
                    case Kind::MATCHES:
                    {
                        // A pattern that does not compile, such as "(unclosed", makes the term
                        // fail on any event; Quiet keeps RE2 from logging it.
                        const RE2 regex(text, RE2::Quiet);
                        // The match may lie anywhere in the value: "x$" holds for "box", and an
                        // empty pattern for any string.
                        return regex.ok() && RE2::PartialMatch(value, regex);
                    }
                    default: return false;
                }
            };
            const bool holds = meets();
            // Logged even when the condition fails, so the list tells an operand that ran and
            // failed from one that was skipped.
            log->push_back(holds ? name : name + "!");
            return base::result::Result<std::shared_ptr<json::Json>>(std::move(event), name, holds);
        });
    // The guard must carry the same four values the closure tests. A stricter guard would let the
    // dispatch skip an operand that would have succeeded.
    term->setGuard(std::make_shared<const base::TermGuard>(base::TermGuard {kind, pointer, text, number}));
    return term;
}

// What one pass of an event leaves behind, for comparing a pass that tries operands in turn with
// one that skips.
struct Run
{
    std::vector<std::string> ran;
    bool success;
    std::string event;
};

// One event through the program, with the root's trace listened to (every
// operand runs) or not.
Run run(const F& formula, Graph& g, const std::shared_ptr<std::vector<std::string>>& log, const char* event, bool listened)
{
    detail::Tracers tracers;
    // The parameters hold the tracers and the names by pointer, so both are locals that outlive
    // the build.
    const std::unordered_set<std::string> traceables {formula->getName()};
    detail::ExprBuilder::BuildParams params;
    params.tracers = &tracers;
    params.traceables = &traceables;
    const auto program = detail::ExprBuilder::recBuild(formula, params);
    // Subscribing has to wait for the build, which fills the tracers; before it, at() would find
    // no entry for the root.
    if (listened)
    {
        tracers.at(formula->getName())->subscribe([](const std::string&, bool) {});
    }
    // The item starts out successful, which is the flag the first operand of the root sees.
    detail::Item item(std::make_shared<json::Json>(event), true);
    program.run(item);
    // The graph's terms come before the guarded ones, so the list keeps the order within the two
    // groups but not between them.
    auto ran = g.taken();
    ran.insert(ran.end(), log->begin(), log->end());
    // Both passes of a case share this log, so what is left in it would count for the second one.
    log->clear();
    return {ran, item.success(), item.payload()->str()};
}

// Drops the guarded terms that ran and failed, the one difference allowed between the two passes.
std::vector<std::string> withoutFailedGuards(std::vector<std::string> ran)
{
    std::erase_if(ran, [](const std::string& name) { return name.ends_with("!"); });
    return ran;
}

// One alternation with the events to put through it. It holds a maker instead of a formula because
// the terms write to the graph and log of a single event.
struct TreeCase
{
    std::string label;
    // Logged guarded terms go to the log; the others to the graph's.
    std::function<F(Graph&, const std::shared_ptr<std::vector<std::string>>&)> make;
    std::vector<const char*> events;
};

// An Or that passes over operands whose guards fail gives the result, the
// event and the order of every other term of trying each operand in turn.
TEST(OrDispatchTest, SameFirstMatchAsTryingInOrder)
{
    const auto eq = [](auto& log, const std::string& name, const std::string& text)
    { return guarded(log, name, Kind::EQUALS, "/p", text); };
    const auto starts = [](auto& log, const std::string& name, const std::string& text)
    { return guarded(log, name, Kind::STARTS_WITH, "/m", text); };
    // An asset: a guarded condition, then a write of its name.
    const auto asset = [](Graph& g, const F& condition, const std::string& name, F children = nullptr)
    {
        // Writing the asset's own name into the event shows there which asset was chosen, besides
        // the list of terms that ran.
        auto self = base::Implication::create(
            name, base::And::create("condition", {condition}), base::And::create("stages", {g.writing("w" + name, "/" + name)}));
        if (!children)
        {
            return F(self);
        }
        // The asset itself becomes the condition of a second implication, so its children are
        // tried after it has matched.
        return F(base::Implication::create(name + "/Node", self, children));
    };

    const std::vector<TreeCase> cases {
        {"equalities, a repeated value and operands without guard",
         [&](Graph& g, auto& log)
         {
             // "a" and "a2" ask for the same text, and the earlier must win. For "c" the dispatch
             // keeps free-fail, c and free-ok, in that order: free-fail runs and fails, c succeeds
             // and free-ok is not reached. For "zz" just the two free terms are left.
             return base::Or::create("root",
                                     {eq(log, "a", "a"),
                                      eq(log, "b", "b"),
                                      g.term("free-fail", false),
                                      eq(log, "c", "c"),
                                      eq(log, "a2", "a"),
                                      eq(log, "d", "d"),
                                      g.term("free-ok", true)});
         },
         {R"({"p":"a"})", R"({"p":"c"})", R"({"p":"d"})", R"({"p":"zz"})", "{}", R"({"p":5})", R"({"p":"A"})",
          R"({"p":{"x":"a"}})", R"({"p":null})"}},
        {"all operands guarded: none matches",
         [&](Graph&, auto& log)
         {
             // Operand c asks for the empty text, which {"p":""} meets and {} does not: an empty
             // field and an absent one must be kept apart.
             return base::Or::create("root", {eq(log, "a", "a"), eq(log, "b", "b"), eq(log, "c", ""), eq(log, "d", "d")});
         },
         {R"({"p":"b"})", R"({"p":""})", R"({"p":"e"})", R"({"p":["a"]})", "{}"}},
        {"prefixes of several lengths, overlapping",
         [&](Graph&, auto& log)
         {
             // The texts have four lengths: 1, 3, 7 and 9. "Accepted password" begins with both
             // "Acc" and "Accepted ", and the earlier operand wins, not the longer text. "Ac" is
             // shorter than the text it resembles and must match nothing.
             return base::Or::create("root",
                                     {starts(log, "acc", "Acc"),
                                      starts(log, "accepted", "Accepted "),
                                      starts(log, "f", "F"),
                                      starts(log, "fail", "Failed "),
                                      starts(log, "x", "Xyz")});
         },
         {R"({"m":"Accepted password"})", R"({"m":"Acc"})", R"({"m":"Ac"})", R"({"m":"Failed x"})", R"({"m":"F"})",
          R"({"m":""})", R"({"m":"accepted"})", R"({"m":7})", "{}"}},
        {"contained texts: one byte, longer than a key, sharing their first bytes, on two fields",
         [&](Graph& g, auto& log)
         {
             const auto has = [&](const std::string& name, const std::string& pointer, const std::string& text)
             { return guarded(log, name, Kind::CONTAINS, pointer, text); };
             // req1 and req1b share their first eight bytes, " synth1 ", which is a whole key,
             // while req12 differs at the eighth. " synth1 request por" therefore holds the key
             // but neither whole text, and no guard may let an operand through. "tail" and ":" are
             // shorter than a key and stand for themselves. The "xy" guard reads another field, so
             // {"m":"", "p":"axy"} is decided there.
             return base::Or::create("root",
                                     {has("colon", "/m", ":"),
                                      has("req1", "/m", " synth1 request port "),
                                      has("req12", "/m", " synth12 request port "),
                                      has("req1b", "/m", " synth1 request from "),
                                      has("at", "/m", "@"),
                                      has("p-x", "/p", "xy"),
                                      g.term("free", false),
                                      has("tail", "/m", "tail")});
         },
         {R"({"m":"10.0.0.1 synth1 request port 22"})", R"({"m":"::1 synth12 request port 8"})",
          R"({"m":"::1 synth1 request from a"})", R"({"m":" synth1 request por"})", R"({"m":"a:b"})",
          R"({"m":"x@"})", R"({"m":"tail"})", R"({"m":"tai"})", R"({"m":"", "p":"axy"})", R"({"m":"t"})",
          R"({"p":"x"})", R"({"m":5})", "{}"}},
        {"first bytes, overlapping, beside prefixes on the same field",
         [&](Graph&, auto& log)
         {
             const auto first = [&](const std::string& name, const std::string& bytes)
             { return guarded(log, name, Kind::FIRST_OF, "/m", bytes); };
             return base::Or::create("root",
                                     {first("number", "-0123456789"),
                                      first("ip", "0123456789abcdefABCDEF:"),
                                      starts(log, "acc", "Acc"),
                                      first("quoted", "\""),
                                      first("high", "\xc3"),
                                      first("bool", "tTfF")});
         },
         {R"({"m":"-1"})", R"({"m":"12 x"})", R"({"m":"fe80::1"})", R"({"m":"Accepted"})", R"({"m":"\"q\""})",
          R"({"m":"\u00ff"})", R"({"m":"True"})", R"({"m":"zz"})", R"({"m":""})", R"({"m":null})"}},
        {"expressions matched together, one the set refuses, beside a prefix on the same field",
         [&](Graph& g, auto& log)
         {
             const auto matches = [&](const std::string& name, const std::string& pattern)
             { return guarded(log, name, Kind::MATCHES, "/m", pattern); };
             // Several expressions can hold at once and the earliest operand still wins: "box"
             // meets tail, either and any, and goes to tail. "zzz" gets past the others to any,
             // whose empty pattern holds for any string. The pattern that does not compile must
             // not take the others down with it, and its own operand fails when it runs. A number,
             // null or absent field leaves the free term, which fails.
             return base::Or::create("root",
                                     {matches("acc", "^Acc"),
                                      matches("fail", "(?i)fail(ed)?"),
                                      starts(log, "pre", "Acc"),
                                      matches("tail", "x$"),
                                      matches("either", "a|b"),
                                      matches("digits", "[0-9]{2,}"),
                                      matches("empty", "^$"),
                                      matches("refused", "(unclosed"),
                                      g.term("free", false),
                                      matches("any", "")});
         },
         {R"({"m":"Accepted"})", R"({"m":"FAILED 12"})", R"({"m":"box"})", R"({"m":""})", R"({"m":"zzz"})",
          R"({"m":"b"})", R"({"m":7})", R"({"m":null})", "{}"}},
        {"numbers bounded from below, from above and equal, integers and doubles alike",
         [&](Graph&, auto& log)
         {
             const auto bound = [&](const std::string& name, Kind kind, double number)
             { return guarded(log, name, kind, "/n", "", number); };
             // For 5 and 5.0 the first to hold is eq5, ahead of gt5, eq5b and lt6; 4.5 meets lt6
             // alone. Bounds include their own value, so 100 meets gt100. The string "5" in /n
             // meets no bound, which leaves text5 to decide on /p.
             return base::Or::create("root",
                                     {bound("gt100", Kind::AT_LEAST, 100),
                                      bound("lt0", Kind::AT_MOST, -0.5),
                                      bound("eq5", Kind::NUMBER_EQUALS, 5),
                                      bound("gt5", Kind::AT_LEAST, 5),
                                      bound("eq5b", Kind::NUMBER_EQUALS, 5),
                                      bound("big", Kind::AT_LEAST, 1e19),
                                      bound("lt6", Kind::AT_MOST, 6),
                                      eq(log, "text5", "5")});
         },
         {R"({"n":5})", R"({"n":5.0})", R"({"n":4.5})", R"({"n":100})", R"({"n":-1})", R"({"n":18446744073709551615})",
          R"({"n":-9223372036854775808})", R"({"n":"5", "p":"5"})", R"({"n":true})", "{}"}},
        {"operands that begin with an Or of guards on two fields",
         [&](Graph& g, auto& log)
         {
             const auto either = [&](const std::string& name, const std::string& p, const std::string& m)
             {
                 // The operand begins with two guards on different fields, and one of them holding
                 // is enough for it to be tried.
                 return asset(g, base::Or::create("parse", {eq(log, name + "-p", p), starts(log, name + "-m", m)}), name);
             };
             // With {"p":"4","m":"One"} the operand four is let through by /p and one by /m. The
             // candidates of the two fields must be merged in operand order, so that one, the
             // earlier, writes its name.
             return base::Or::create("root", {either("one", "1", "One"), either("two", "2", "Two"),
                                              either("three", "3", "Three"), either("four", "4", "Four")});
         },
         {R"({"p":"2"})", R"({"m":"Three!"})", R"({"p":"4","m":"One"})", R"({"p":"9","m":"None"})", "{}"}},
        {"the first operand sees the incoming flag, a later one a failure",
         [&](Graph&, auto& log)
         {
             // An And without operands has no guard, so the index cannot rule it out. Standing
             // first, it sees the flag the item came with, which run() sets to true.
             return base::Or::create("root", {base::And::create("empty", {}), eq(log, "a", "a"), eq(log, "b", "b"),
                                              eq(log, "c", "c"), eq(log, "d", "d")});
         },
         {R"({"p":"c"})", "{}"}},
        {"an operand that needs nothing after the guarded ones",
         [&](Graph&, auto& log)
         {
             // Here the same empty And comes after guarded operands. With "q" the four before it
             // are all skipped, and it must see the flag it would have seen had they run and
             // failed.
             return base::Or::create("root", {eq(log, "a", "a"), eq(log, "b", "b"), eq(log, "c", "c"),
                                              eq(log, "d", "d"), base::And::create("empty", {})});
         },
         {R"({"p":"c"})", R"({"p":"q"})"}},
        {"an operand that fails having changed what the guards read",
         [&](Graph& g, auto& log)
         {
             // The term throws after its write, so it fails but its change to /p stays, and the
             // operands after it face another text than the one the candidates were chosen for.
             const auto rewrite = [&](const std::string& name, const char* text)
             { return g.throwing(name, [text](json::Json& event) { event.setString(text, "/p"); }); };
             // With {"p":"b"}, to-c turns the text into "c" and fails: b no longer holds, and c,
             // which was no candidate at first, now does. The candidates must be looked up again
             // from the next operand on; keeping the old ones would run b and pass over c.
             return base::Or::create("root",
                                     {eq(log, "a", "a"), rewrite("to-c", "c"), eq(log, "b", "b"), eq(log, "c", "c"),
                                      rewrite("to-b", "b"), eq(log, "b2", "b"), eq(log, "d", "d")});
         },
         {R"({"p":"b"})", R"({"p":"x"})", R"({"p":"a"})", "{}", R"({"p":7})"}},
        {"operands that fail having changed a number the bounds read, or a field no guard reads",
         [&](Graph& g, auto& log)
         {
             const auto bound = [&](const std::string& name, double number)
             { return guarded(log, name, Kind::AT_LEAST, "/n", "", number); };
             const auto rewrite = [&](const std::string& name, const char* pointer, double number)
             { return g.throwing(name, [pointer, number](json::Json& event) { event.setDouble(number, pointer); }); };
             // With {"n":1}, ge10 fails and "other" writes /q, which no guard reads, so the
             // candidates stay as they were. After that to-20 raises the number: ge15 holds and
             // ends the search before ge25. With 12 or 31 the first operand already holds.
             return base::Or::create("root",
                                     {bound("ge10", 10),
                                      rewrite("other", "/q", 1),
                                      bound("ge30", 30),
                                      rewrite("to-20", "/n", 20),
                                      bound("ge15", 15),
                                      bound("ge25", 25),
                                      rewrite("to-40", "/n", 40),
                                      bound("ge35", 35)});
         },
         {R"({"n":1})", R"({"n":12})", R"({"n":31})", R"({"n":"x"})", "{}"}},
        {"decoder tree: nested dispatches and a child with two parents",
         [&](Graph& g, auto& log)
         {
             // One formula object used under two parents, to check that both places dispatch to it
             // correctly.
             const auto shared = asset(g, starts(log, "shared", "S"), "shared");
             const auto level = [&](const std::string& prefix, const F& extra)
             {
                 std::vector<F> children;
                 for (const auto* text : {"S1", "S2", "T1", "T2"})
                 {
                     // The prefix names the parent, so the log and the event show under which of
                     // them a child with the same text ran.
                     children.push_back(asset(g, starts(log, prefix + text, text), prefix + text));
                 }
                 // The shared child comes last: its text "S" also holds for what S1 and S2 accept,
                 // so it is reached when those fail. {"p":"y","m":"S"} is such an event.
                 children.push_back(extra);
                 return base::Or::create(prefix + "/Children", children);
             };
             // The outer Or dispatches on /p and the inner ones on /m. An event with p "w" and m
             // "S1" must not reach a child, since w has none, and "q" is left to the unguarded
             // fallback.
             return base::Or::create(
                 "root",
                 {asset(g, eq(log, "x", "x"), "x", level("x", shared)), asset(g, eq(log, "y", "y"), "y", level("y", shared)),
                  asset(g, eq(log, "z", "z"), "z"), asset(g, eq(log, "w", "w"), "w"), g.term("fallback", true)});
         },
         {R"({"p":"x","m":"S2 text"})", R"({"p":"y","m":"S"})", R"({"p":"y","m":"T1"})", R"({"p":"x","m":"U"})",
          R"({"p":"w","m":"S1"})", R"({"p":"q"})"}},
    };

    for (const auto& c : cases)
    {
        for (const auto* event : c.events)
        {
            SCOPED_TRACE(c.label + ": " + event);
            // Built anew for each event, so that neither terms nor log entries of the event before
            // are counted.
            Graph g;
            auto log = std::make_shared<std::vector<std::string>>();
            const auto formula = c.make(g, log);
            // The listened pass is the reference: with a subscriber on the root no operand is
            // skipped. The same formula is then built again without a listener.
            const auto inOrder = run(formula, g, log, event, true);
            const auto skipping = run(formula, g, log, event, false);
            EXPECT_EQ(skipping.success, inOrder.success);
            EXPECT_EQ(skipping.event, inOrder.event);
            EXPECT_EQ(withoutFailedGuards(skipping.ran), withoutFailedGuards(inOrder.ran));
            // Skipping may save runs but not add any. Fewer runs are not demanded here, since some
            // events match the first operand.
            EXPECT_LE(skipping.ran.size(), inOrder.ran.size());
        }
    }
}

// Of many operands that cannot match, none runs; with a listener, all do.
TEST(OrDispatchTest, SkipsWhatCannotMatchUntilTracesAreListened)
{
    Graph g;
    auto log = std::make_shared<std::vector<std::string>>();
    std::vector<F> operands;
    for (int n = 0; n < 1000; ++n)
    {
        // The texts are distinct and compared whole, so "synth7" must not bring in "synth70" or
        // "synth700".
        operands.push_back(guarded(log, "synth" + std::to_string(n), Kind::EQUALS, "/p", "synth" + std::to_string(n)));
    }
    operands.push_back(guarded(log, "sshd", Kind::EQUALS, "/p", "sshd"));
    const auto formula = base::Or::create("root", operands);

    // The list would also show an operand that ran and failed, as "name!", so a single entry means
    // that a single operand was run out of 1001.
    EXPECT_EQ(run(formula, g, log, R"({"p":"sshd"})", false).ran, (std::vector<std::string> {"sshd"}));
    EXPECT_EQ(run(formula, g, log, R"({"p":"synth7"})", false).ran, (std::vector<std::string> {"synth7"}));
    EXPECT_TRUE(run(formula, g, log, R"({"p":"cron"})", false).ran.empty());
    // No operand holds for "cron", so the Or goes through to the end: the 1000 numbered ones and
    // sshd.
    EXPECT_EQ(run(formula, g, log, R"({"p":"cron"})", true).ran.size(), 1001U);

    // Unsubscribed again, the program skips again.
    detail::Tracers tracers;
    const std::unordered_set<std::string> traceables {"root"};
    detail::ExprBuilder::BuildParams params;
    params.tracers = &tracers;
    params.traceables = &traceables;
    // Built here and not through run(), because one and the same program has to see listeners come
    // and go.
    const auto program = detail::ExprBuilder::recBuild(formula, params);
    auto& tracer = *tracers.at("root");
    // The id is needed to unsubscribe below; std::get throws if the subscription was refused.
    const auto id = std::get<bk::Subscription>(tracer.subscribe([](const std::string&, bool) {}));
    const auto ranFor = [&]
    {
        detail::Item item(std::make_shared<json::Json>(R"({"p":"cron"})"), true);
        program.run(item);
        // Takes the entries out while counting them, so a call counts its own pass alone.
        return std::exchange(*log, {}).size();
    };
    EXPECT_EQ(ranFor(), 1001U);
    // The last subscriber leaving brings the tracer's count back to zero, and the next event is
    // dispatched by guards again without a new build.
    tracer.unsubscribe(id);
    EXPECT_EQ(ranFor(), 0U);
    tracer.subscribe([](const std::string&, bool) {});
    // The general removal must have the same effect as removing the one subscriber by its id.
    tracer.unsubscribeAll();
    EXPECT_EQ(ranFor(), 0U);
}
// Contained texts that share their first eight bytes, or are those bytes or
// fewer, are tried only where the field holds the whole text: each event
// runs one operand, the first that holds.
TEST(OrDispatchTest, ContainedTextsSharingTheirStartTriedWhereHeldWhole)
{
    Graph g;
    auto log = std::make_shared<std::vector<std::string>>();
    std::vector<F> operands;
    const auto add = [&](const std::string& text) { operands.push_back(guarded(log, text, Kind::CONTAINS, "/p", text)); };
    // This text also contains the next one, " of prog1000", so it has to stand before it to be the
    // first match for its own event.
    add(" of prog100001");
    add(" of prog1000");
    // Gives the five-digit numbers 10000 to 10999, a thousand texts of 13 bytes that share the
    // eight bytes " of prog".
    for (int n = 0; n < 1000; ++n)
    {
        add(" of prog" + std::to_string(10000 + n));
    }
    // Exactly as long as a key, so it is both a text of its own and the beginning of the longer
    // ones. The next, at seven bytes, is a key by itself.
    add(" of prog");
    add(" of pro");
    const auto formula = base::Or::create("root", operands);
    const auto ran = [&](const char* event) { return run(formula, g, log, event, false).ran; };

    using Ran = std::vector<std::string>;
    // The shared beginning occurs in the field, yet 999 of the thousand siblings must not run. "
    // of prog" holds as well but stands later.
    EXPECT_EQ(ran(R"({"p":"x of prog10042 y"})"), Ran {" of prog10042"});
    EXPECT_EQ(ran(R"({"p":" of prog10043"})"), Ran {" of prog10043"});
    EXPECT_EQ(ran(R"({"p":"x of prog"})"), Ran {" of prog"});
    // One digit short of " of prog10010" and its neighbours, and no four-digit text but 1000
    // exists, so just the bare beginning is left.
    EXPECT_EQ(ran(R"({"p":" of prog1001"})"), Ran {" of prog"});
    // The first " of pr" breaks off; the search has to go on to the whole text further along.
    EXPECT_EQ(ran(R"({"p":" of pr of pro"})"), Ran {" of pro"});
    EXPECT_EQ(ran(R"({"p":"a of prog1000"})"), Ran {" of prog1000"});
    // Both " of prog1000" and " of prog10000" are contained here; the shorter wins because it was
    // added first.
    EXPECT_EQ(ran(R"({"p":" of prog10000"})"), Ran {" of prog1000"});
    EXPECT_EQ(ran(R"({"p":" of prog100001"})"), Ran {" of prog100001"});
    // Without the leading space none of the texts is contained, though all the rest of one is
    // there.
    EXPECT_TRUE(ran(R"({"p":"of prog10042"})").empty());
}
} // namespace

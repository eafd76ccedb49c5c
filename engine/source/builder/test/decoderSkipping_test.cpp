// Tests that the decoders the backend skips give the same results as trying every
// decoder in order.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <bk/rx/controllerMaker.hpp>

#include "builderFixture.hpp"
#include "run.hpp"

// The backend passes over decoders whose first check or parse cannot match
// an event; the decoder that takes each event, and every field written,
// must be those of trying every decoder in order (the Runner).
namespace
{
// Both members are borrowed pointers. The tables here point to string literals; functions that
// compose documents at run time must keep those strings alive and unmoved until the policy is
// built.
struct Decoder
{
    const char* id;
    const char* document;
};

// It has no check and no parse, so it takes any event and passes it on to its children.
const Decoder ROOT {"d-root", R"~({"name": "decoder/root/0", "id": "d-root", "enabled": true})~"};

// Children of the root decoder, in the order the integration lists them.
const std::vector<Decoder> CHILDREN {
    {"d-num", R"~({"name": "decoder/num/0", "id": "d-num", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.code": 5}]})~"},
    {"d-str5", R"~({"name": "decoder/str5/0", "id": "d-str5", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.code": "5"}]})~"},
    {"d-alpha", R"~({"name": "decoder/alpha/0", "id": "d-alpha", "enabled": true, "parents": ["decoder/root/0"],
        "check": "$_x.name == alpha"})~"},
    {"d-either", R"~({"name": "decoder/either/0", "id": "d-either", "enabled": true, "parents": ["decoder/root/0"],
        "check": "$_x.name == beta OR $_x.name == gamma"})~"},
    {"d-del", R"~({"name": "decoder/del/0", "id": "d-del", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.name": "starts_with(del)"}]})~"},
    {"d-def", R"~({"name": "decoder/def/0", "id": "d-def", "enabled": true, "parents": ["decoder/root/0"],
        "definitions": {"prog": "omega"}, "check": [{"_x.name": "$prog"}]})~"},
    {"d-alpha2", R"~({"name": "decoder/alpha2/0", "id": "d-alpha2", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.name": "alpha"}], "normalize": [{"map": [{"event.kind": "second"}]}]})~"},
    {"d-palpha", R"~({"name": "decoder/palpha/0", "id": "d-palpha", "enabled": true, "parents": ["decoder/root/0"],
        "parse|message": ["Alpha <event.kind>"]})~"},
    {"d-ptwo", R"~({"name": "decoder/ptwo/0", "id": "d-ptwo", "enabled": true, "parents": ["decoder/root/0"],
        "parse|message": ["Beta <event.kind>", "<event.kind> gamma"]})~"},
    {"d-eps", R"~({"name": "decoder/eps/0", "id": "d-eps", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.name": "eps"}]})~"},
    {"d-eps-a", R"~({"name": "decoder/eps-a/0", "id": "d-eps-a", "enabled": true, "parents": ["decoder/eps/0"],
        "check": [{"_x.sub": "a"}]})~"},
    {"d-eps-b", R"~({"name": "decoder/eps-b/0", "id": "d-eps-b", "enabled": true, "parents": ["decoder/eps/0"],
        "check": "$_x.sub == b"})~"},
    {"d-eps-c", R"~({"name": "decoder/eps-c/0", "id": "d-eps-c", "enabled": true, "parents": ["decoder/eps/0"],
        "check": [{"_x.sub": "c"}]})~"},
    {"d-eps-p", R"~({"name": "decoder/eps-p/0", "id": "d-eps-p", "enabled": true, "parents": ["decoder/eps/0"],
        "parse|message": ["Eps <event.kind>"]})~"},
    {"d-eps-any", R"~({"name": "decoder/eps-any/0", "id": "d-eps-any", "enabled": true, "parents": ["decoder/eps/0"]})~"},
    {"d-list", R"~({"name": "decoder/list/0", "id": "d-list", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.list": ["a", "b"]}]})~"},
    {"d-missing", R"~({"name": "decoder/missing/0", "id": "d-missing", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.missing": "m"}]})~"},
    {"d-and", R"~({"name": "decoder/and/0", "id": "d-and", "enabled": true, "parents": ["decoder/root/0"],
        "check": "$_x.code != 1 AND $_x.name == andy"})~"},
    {"d-sta", R"~({"name": "decoder/sta/0", "id": "d-sta", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.code": "exists()"}, {"_x.name": "starts_with(sta)"}]})~"},
    {"d-pre", R"~({"name": "decoder/pre/0", "id": "d-pre", "enabled": true, "parents": ["decoder/root/0"],
        "check": "starts_with($_x.name, pre)"})~"},
    {"d-any", R"~({"name": "decoder/any/0", "id": "d-any", "enabled": true, "parents": ["decoder/root/0"]})~"},
};

// One event and the result expected for it.
struct Case
{
    const char* event;
    // The last decoder that took it.
    const char* decoder;
};

// Order decides where several decoders hold: "alpha" satisfies d-alpha and d-alpha2 and goes to
// the first. Types and case count: the code 5.0 equals 5, the text "5" belongs to d-str5, and
// "Alpha" as a name falls through to d-any. A parent's name is expected when no child takes the
// event, otherwise the deepest child: name "eps" with sub "b" goes through d-eps and ends in
// d-eps-b.
const std::vector<Case> EVENTS {
    {R"~({"_x": {"code": 5}})~", "decoder/num/0"},
    {R"~({"_x": {"code": 5.0}})~", "decoder/num/0"},
    {R"~({"_x": {"code": "5"}})~", "decoder/str5/0"},
    {R"~({"_x": {"code": "5 "}})~", "decoder/any/0"},
    {R"~({"_x": {"name": "alpha"}})~", "decoder/alpha/0"},
    {R"~({"_x": {"name": "Alpha"}})~", "decoder/any/0"},
    {R"~({"_x": {"name": "gamma"}})~", "decoder/either/0"},
    {R"~({"_x": {"name": "delete"}})~", "decoder/del/0"},
    {R"~({"_x": {"name": "omega"}})~", "decoder/def/0"},
    {R"~({"message": "Alpha one"})~", "decoder/palpha/0"},
    {R"~({"message": "Alpha"})~", "decoder/any/0"},
    {R"~({"message": "Beta two"})~", "decoder/ptwo/0"},
    {R"~({"message": "three gamma"})~", "decoder/ptwo/0"},
    {R"~({"_x": {"name": "alpha"}, "message": "Alpha one"})~", "decoder/alpha/0"},
    {R"~({"_x": {"name": "eps", "sub": "b"}})~", "decoder/eps-b/0"},
    {R"~({"_x": {"name": "eps", "sub": "c"}, "message": "Eps first"})~", "decoder/eps-c/0"},
    {R"~({"_x": {"name": "eps", "sub": "z"}, "message": "Eps first"})~", "decoder/eps-p/0"},
    {R"~({"_x": {"name": "eps", "sub": 7}})~", "decoder/eps-any/0"},
    {R"~({"_x": {"list": ["a", "b"]}})~", "decoder/list/0"},
    {R"~({"_x": {"list": ["a"]}})~", "decoder/any/0"},
    {R"~({"_x": {"missing": "m"}})~", "decoder/missing/0"},
    {R"~({"_x": {"name": 5}})~", "decoder/any/0"},
    {R"~({"_x": {"name": ["alpha"]}})~", "decoder/any/0"},
    {R"~({"_x": {"name": null}, "message": 7})~", "decoder/any/0"},
    {R"~({})~", "decoder/any/0"},
    {R"~({"_x": {"name": "andy", "code": 2}})~", "decoder/and/0"},
    {R"~({"_x": {"name": "andy", "code": 1}})~", "decoder/any/0"},
    {R"~({"_x": {"name": "andy"}})~", "decoder/any/0"},
    {R"~({"_x": {"name": "start", "code": 3}})~", "decoder/sta/0"},
    {R"~({"_x": {"name": "start"}})~", "decoder/any/0"},
    {R"~({"_x": {"name": "prefix", "code": 3}})~", "decoder/pre/0"},
    {R"~({"_x": {"name": "pr"}})~", "decoder/any/0"},
};

// A tester session's controller: every asset's trace listened to.
std::shared_ptr<bk::IController> tracedController(const builder::IPolicy& policy)
{
    // The same full names are used twice, for the maker and for the subscriptions, so each asset
    // the policy holds is traced.
    std::unordered_set<std::string> assets;
    for (const auto& asset : policy.assets())
    {
        assets.insert(asset.fullName());
    }
    auto controller = bk::rx::ControllerMaker().create(policy.expression(), assets, {});
    for (const auto& asset : assets)
    {
        // What the traces say is dropped. The subscription is there so that the controller runs as
        // it does when somebody listens.
        controller->subscribe(asset, [](const std::string&, bool) {});
    }
    return controller;
}

// A policy of the root decoder and the children, in this order, built as a
// production route builds it and as a tester session does, with their controllers.
struct Policies
{
    std::shared_ptr<builder::IPolicy> production;
    std::shared_ptr<builder::IPolicy> traced;
    // Runs the expression of production, the same one decodedBy hands to the Runner, so a
    // difference between them comes from the controller and not from the build.
    std::shared_ptr<bk::IController> skipping;
    std::shared_ptr<bk::IController> tracing;
};

// Stores the decoders, an integration listing them and a policy pointing to that integration, then
// builds the policy twice from that content. The ids used for the integration are the same on
// every call, so each caller passes a fresh BuilderServices.
Policies buildPolicies(BuilderServices& services, const std::vector<Decoder>& children, const Decoder& root = ROOT)
{
    // Grows into the inside of a JSON array, for example "d-root", "d-num", "d-str5". Its order is
    // the order in which siblings are tried, so the children must be appended as given.
    std::string ids = std::string("\"") + root.id + "\"";
    services.content.decoder(root.document);
    for (const auto& child : children)
    {
        services.content.decoder(child.document);
        ids += std::string(", \"") + child.id + "\"";
    }
    // Stored after the decoders it lists, and before the policy that refers to it by "i-x".
    services.content.integration(
        (R"~({"id": "i-x", "metadata": {"title": "x"}, "enabled": true, "category": "security", "decoders": [)~" + ids
         + R"~(], "kvdbs": []})~")
            .c_str());
    services.content.policy((R"~({"enabled": true, "root_decoder": ")~" + std::string(root.id)
                             + R"~(", "integrations": ["i-x"], "filters": [],
        "enrichments": [], "outputs": [], "origin_space": "test", "index_unclassified_events": false,
        "index_discarded_events": false})~")
                                .c_str());
    const auto builder = services.makeBuilder();
    // Both builds read the same stored content; the flag is the one difference, off for production
    // and on for the traced policy.
    Policies policies {builder->buildPolicy(services.content.id(), false), builder->buildPolicy(services.content.id(), true)};
    // No asset is named as traceable here, unlike in tracedController.
    policies.skipping = bk::rx::ControllerMaker().create(policies.production->expression(), {}, {});
    policies.tracing = tracedController(*policies.traced);
    return policies;
}

// The decoder that took the event in production; the documents of trying
// every decoder in order, of production and of a traced tester session must
// be equal, member order and number types included.
std::string decodedBy(const Policies& policies, const char* event)
{
    // The Runner gives the reference result. Each of the three runs parses the event text into a
    // document of its own, because decoding writes into the document and a shared one would carry
    // the fields of one run into the next.
    Runner inOrder(event);
    inOrder.failOnThrow = true;
    inOrder(policies.production->expression());
    const auto skipping = policies.skipping->ingestGet(std::make_shared<json::Json>(event));
    // Comparing the printed documents covers every field written, not just the decoder chosen.
    // These two checks run on each call, so a caller may ignore the returned name and still test
    // the event.
    EXPECT_EQ(skipping->str(), inOrder.str()) << event;
    EXPECT_EQ(policies.tracing->ingestGet(std::make_shared<json::Json>(event))->str(), skipping->str()) << event;
    // Decoders are listed here as they take the event, parent before child, so the last entry is
    // the deepest one.
    const auto decoders = skipping->getArray("/kelto/integration/decoders");
    // "none" here and "?" below match no decoder name in the tables, so a missing or odd list
    // shows up as a mismatch in the caller.
    if (!decoders || decoders->empty())
    {
        return "none";
    }
    return decoders->back().getString().value_or("?");
}

// A child of the root decoder that parses the message with the given patterns.
std::string parsing(const char* name, const char* patterns)
{
    // The patterns are pasted in as JSON, so the caller passes a whole array with its brackets and
    // quotes. For example, "ip" with ["<source.ip>"] gives the decoder decoder/ip/0 with the id
    // d-ip.
    return std::string(R"~({"name": "decoder/)~") + name + R"~(/0", "id": "d-)~" + name
           + R"~(", "enabled": true, "parents": ["decoder/root/0"], "parse|message": )~" + patterns + "}";
}

// Builds the children given by id and document under the root decoder; each
// event must be decoded as trying every child in order decodes it, by the decoder named.
void expectSameAsInOrder(const std::vector<std::pair<const char*, std::string>>& documents,
                         const std::vector<Case>& cases)
{
    std::vector<Decoder> children;
    for (const auto& [id, document] : documents)
    {
        // Points into the caller's strings, which are not changed while the children are in use.
        children.push_back({id, document.c_str()});
    }
    BuilderServices services;
    const auto policies = buildPolicies(services, children);
    for (const auto& [event, decoder] : cases)
    {
        // Two separate questions: decodedBy checks that all ways of running agree, and this line
        // that they agree on the intended decoder.
        EXPECT_EQ(decodedBy(policies, event), decoder) << event;
    }
}

// Works on its own copy, so the shared CHILDREN table stays as it is. The id is compared by its
// text; an id that is not in the list leaves the list unchanged.
std::vector<Decoder> without(std::vector<Decoder> decoders, const std::string& id)
{
    std::erase_if(decoders, [&](const Decoder& decoder) { return decoder.id == id; });
    return decoders;
}
} // namespace

TEST(DecoderSkipping, SameFirstMatchAsTryingEveryChildInOrder)
{
    // The whole tree is built once and every event runs through the same controllers, so an event
    // must not leave anything behind that changes the next.
    BuilderServices services;
    const auto policies = buildPolicies(services, CHILDREN);
    for (const auto& [event, decoder] : EVENTS)
    {
        EXPECT_EQ(decodedBy(policies, event), decoder) << event;
    }
}

// Content changes rebuild the policy; the new tree's order decides.
TEST(DecoderSkipping, ChildrenAddedRemovedAndReordered)
{
    // Has the same check as d-alpha and d-alpha2, so its place among them decides which one takes
    // the name "alpha".
    const Decoder zeta {"d-zeta", R"~({"name": "decoder/zeta/0", "id": "d-zeta", "enabled": true, "parents": ["decoder/root/0"],
        "check": [{"_x.name": "alpha"}], "normalize": [{"map": [{"event.kind": "zeta"}]}]})~"};
    auto reordered = without(CHILDREN, "d-alpha2");
    // Index 6 of CHILDREN is d-alpha2. Moving it to the front puts it ahead of d-alpha; the index
    // must follow if the table gains or loses an entry before it.
    reordered.insert(reordered.begin(), CHILDREN[6]);
    auto added = without(CHILDREN, "d-alpha");
    // With d-alpha gone, position 3 lies between d-either and d-del. That is ahead of d-alpha2, so
    // d-zeta gets the name "alpha", and after d-either, which must still take "gamma".
    added.insert(added.begin() + 3, zeta);
    // Without d-alpha its event moves on to d-alpha2. Without d-eps-b the sub "b" has no check of
    // its own left and ends in d-eps-any, the child of d-eps that asks for nothing.
    auto removed = without(without(CHILDREN, "d-alpha"), "d-eps-b");

    const std::vector<std::pair<std::vector<Decoder>, std::vector<Case>>> versions {
        {reordered, {{R"~({"_x": {"name": "alpha"}})~", "decoder/alpha2/0"}}},
        {added, {{R"~({"_x": {"name": "alpha"}})~", "decoder/zeta/0"}, {R"~({"_x": {"name": "gamma"}})~", "decoder/either/0"}}},
        {removed,
         {{R"~({"_x": {"name": "alpha"}})~", "decoder/alpha2/0"}, {R"~({"_x": {"name": "eps", "sub": "b"}})~", "decoder/eps-any/0"}}},
    };
    for (std::size_t v = 0; v < versions.size(); ++v)
    {
        // Adds the version to each failure message, since the same events run in every round.
        SCOPED_TRACE("version " + std::to_string(v));
        // Each version gets its own store and builder, so no decoder from the round before is left
        // in the content.
        BuilderServices services;
        const auto policies = buildPolicies(services, versions[v].first);
        for (const auto& [event, decoder] : versions[v].second)
        {
            EXPECT_EQ(decodedBy(policies, event), decoder) << event;
        }
        // Every other event still decodes as trying in order does.
        for (const auto& [event, decoder] : EVENTS)
        {
            // The decoder names in EVENTS hold for the original order and may be wrong for this
            // version, so the result is dropped. The comparisons inside decodedBy still apply.
            decodedBy(policies, event);
        }
    }
}

// A decoder whose parse matched but one of whose captures the event refuses
// (index 5 of an array that does not exist) fails leaving nothing behind: its siblings see the event as it came, in
// production and in a tester session alike.
TEST(DecoderSkipping, AFailedParseLeavesNothingForTheSiblings)
{
    // Passed as the root in place of ROOT. It takes every event, so it is the expected decoder
    // when all the children refuse.
    const Decoder parent {"d-pthr", R"~({"name": "decoder/p_thr/0", "id": "d-pthr", "enabled": true})~"};
    // Tried first. On "W alpha q" the pattern matches and host.name would become "alpha", but
    // writing the second capture to /_t/5 fails.
    std::vector<Decoder> children {
        {"d-thrw", R"~({"name": "decoder/thr_w/0", "id": "d-thrw", "enabled": true, "parents": ["decoder/p_thr/0"],
            "parse|message": ["W <host.name> <_t.5>"]})~"}};
    // One sibling is made for each name and its check asks for that name in host.name. A host.name
    // left over from the failed parse, such as "alpha", would let the sibling thr_000 take the
    // event and give the test away.
    const std::vector<std::string> names {"alpha", "beta", "gamma", "delta", "eps", "zeta",
                                          "eta", "theta", "iota", "kappa", "lambda"};
    std::vector<std::string> ids;
    std::vector<std::string> documents;
    for (std::size_t n = 0; n < names.size(); ++n)
    {
        ids.push_back("d-thr" + std::to_string(n));
        documents.push_back(R"~({"name": "decoder/thr_00)~" + std::to_string(n) + R"~(/0", "id": ")~" + ids.back()
                            + R"~(", "enabled": true, "parents": ["decoder/p_thr/0"], "check": [{"host.name": ")~"
                            + names[n] + R"~("}], "normalize": [{"map": [{"event.kind": "sibling"}]}]})~");
    }
    // A separate loop, because the children borrow the text of these strings. Taking the pointers
    // while the vectors above still grow could leave them dangling after a reallocation.
    for (std::size_t n = 0; n < names.size(); ++n)
    {
        children.push_back({ids[n].c_str(), documents[n].c_str()});
    }

    BuilderServices services;
    const auto policies = buildPolicies(services, children, parent);
    // The first two events would be taken by a sibling if the failed parse had left its host.name.
    // In the third the text "W q" has no second word, so the parse does not match, and the
    // host.name that came with the event belongs to the sibling thr_001.
    const std::vector<Case> cases {
        {R"~({"message": "W alpha q"})~", "decoder/p_thr/0"},
        {R"~({"message": "W beta q", "agent": {"name": "a7"}})~", "decoder/p_thr/0"},
        {R"~({"message": "W q", "host": {"name": "beta"}})~", "decoder/thr_001/0"},
    };
    for (const auto& [event, decoder] : cases)
    {
        EXPECT_EQ(decodedBy(policies, event), decoder) << event;
    }
    // Runs the second event once more in order to look at the document itself: the host object
    // must not exist at all, not even empty, and the agent name the event brought must survive.
    Runner inOrder(cases[1].event);
    inOrder.failOnThrow = true;
    inOrder(policies.production->expression());
    EXPECT_FALSE(inOrder.event().exists("/host"));
    EXPECT_EQ(inOrder.event().getString("/agent/name"), "a7");
}

// Parses that begin with a capture are passed over by the bytes the capture
// can begin with or by the literal after it; captures that may take nothing,
// choices and alternatives leave them only what every match must hold.
TEST(DecoderSkipping, CaptureLedParsesSameAsTryingInOrder)
{
    // The order matters, as several patterns can fit one message. req1 and req12 differ by one
    // character in the literal after the address; opt may start with nothing; choice may start
    // with an address or a host name; two has alternatives with different beginnings. d-any comes
    // last and collects the rest.
    const std::vector<std::pair<const char*, std::string>> documents {
        {"d-req1", parsing("req1", R"~(["<source.ip> synth1 request port <source.port>"])~")},
        {"d-req12", parsing("req12", R"~(["<source.ip> synth12 request port <source.port>"])~")},
        {"d-num", parsing("num", R"~(["<source.port> <event.kind>"])~")},
        {"d-quoted", parsing("quoted", R"~(["<_q/quoted> <event.kind>"])~")},
        {"d-opt", parsing("opt", R"~(["<?source.port>x <event.kind>"])~")},
        {"d-choice", parsing("choice", R"~(["<source.ip>?<host.name> at <event.kind>"])~")},
        {"d-two", parsing("two", R"~(["<source.port>-<event.kind>", "<host.name> tail"])~")},
        {"d-ip", parsing("ip", R"~(["<source.ip>"])~")},
        {"d-bool", parsing("bool", R"~(["<_b/bool>!<event.kind>"])~")},
        {"d-any", R"~({"name": "decoder/any/0", "id": "d-any", "enabled": true, "parents": ["decoder/root/0"]})~"},
    };
    // The second message holds "synth12 request", not "synth1 request", so req1 refuses it. The
    // third has req1's literal but "x" is no port, so it ends in d-any. "x kind" reaches opt with
    // its capture left empty, "-1 ssh" shows that the port capture accepts a minus sign, and
    // "cafe" begins like an IPv6 address without being one.
    expectSameAsInOrder(documents, {
        {R"~({"message": "10.0.0.1 synth1 request port 22"})~", "decoder/req1/0"},
        {R"~({"message": "10.0.0.1 synth12 request port 22"})~", "decoder/req12/0"},
        {R"~({"message": "::1 synth1 request port x"})~", "decoder/any/0"},
        {R"~({"message": "80 ssh"})~", "decoder/num/0"},
        {R"~({"message": "-1 ssh"})~", "decoder/num/0"},
        {R"~({"message": "\"a b\" kind"})~", "decoder/quoted/0"},
        {R"~({"message": "x kind"})~", "decoder/opt/0"},
        {R"~({"message": "80x kind"})~", "decoder/opt/0"},
        {R"~({"message": "::1 at kind"})~", "decoder/choice/0"},
        {R"~({"message": "host at kind"})~", "decoder/choice/0"},
        {R"~({"message": "12-k"})~", "decoder/two/0"},
        {R"~({"message": "box tail"})~", "decoder/two/0"},
        {R"~({"message": "fe80::1"})~", "decoder/ip/0"},
        {R"~({"message": "cafe"})~", "decoder/any/0"},
        {R"~({"message": "TRUE!k"})~", "decoder/bool/0"},
        {R"~({"message": "tail"})~", "decoder/any/0"},
        {R"~({"message": ""})~", "decoder/any/0"},
        {R"~({"message": 5})~", "decoder/any/0"},
        {R"~({})~", "decoder/any/0"},
    });
}

// Parses that begin with the same literal are told apart by the literal after
// their first capture, which every match holds as well.
TEST(DecoderSkipping, ParsesSharingTheirStartSameAsTryingInOrder)
{
    // All but the second pattern of d-two begin with "Started Session", so that text cannot tell
    // them apart. The literals " of synth1" and " of synth12" overlap as well, and d-plain has no
    // capture at all.
    const std::vector<std::pair<const char*, std::string>> documents {
        {"d-s1", parsing("s1", R"~(["Started Session <_n> of synth1"])~")},
        {"d-s12", parsing("s12", R"~(["Started Session <_n> of synth12"])~")},
        {"d-user", parsing("user", R"~(["Started Session <_n> of user <event.kind>"])~")},
        {"d-short", parsing("short", R"~(["Started Session <_n>:<event.kind>"])~")},
        {"d-two", parsing("two", R"~(["Started Session <_n> for <event.kind>", "Stopped <_n> of synth1"])~")},
        {"d-plain", parsing("plain", R"~(["Started Session"])~")},
        {"d-any", R"~({"name": "decoder/any/0", "id": "d-any", "enabled": true, "parents": ["decoder/root/0"]})~"},
    };
    // "Started Session 4 of synth12" contains d-s1's whole literal " of synth1", yet d-s1 leaves
    // the final "2" unread and refuses it, so it goes to d-s12. In the same way d-plain takes the
    // bare text and not the longer messages that start with it. "Stopped 4 of synth1" checks that
    // the second alternative of d-two is not passed over because of the first.
    expectSameAsInOrder(documents, {
        {R"~({"message": "Started Session 4 of synth1"})~", "decoder/s1/0"},
        {R"~({"message": "Started Session 4 of synth12"})~", "decoder/s12/0"},
        {R"~({"message": "Started Session 4 of user root"})~", "decoder/user/0"},
        {R"~({"message": "Started Session 4 of synth3"})~", "decoder/any/0"},
        // The second literal earlier than the capture: the parse, not the guard, refuses it.
        {R"~({"message": "Started Session  of synth1x 4"})~", "decoder/any/0"},
        {R"~({"message": "Started Session 4:k"})~", "decoder/short/0"},
        {R"~({"message": "Started Session 4 for root"})~", "decoder/two/0"},
        {R"~({"message": "Stopped 4 of synth1"})~", "decoder/two/0"},
        {R"~({"message": "Started Session"})~", "decoder/plain/0"},
        {R"~({"message": "of synth1"})~", "decoder/any/0"},
        {R"~({"message": 5})~", "decoder/any/0"},
    });
}

// Checks written with the comparison, suffix, substring and regular-expression
// helpers are passed over by what their literal needs, numeric comparisons by
// their bounds; decoders that share a check are told apart by their parses.
TEST(DecoderSkipping, HelperChecksSameAsTryingInOrder)
{
    // The check is pasted in as JSON, so it can be an array of conditions or a quoted expression,
    // as d-seqx uses.
    const auto checking = [](const char* name, const char* check)
    {
        return std::string(R"~({"name": "decoder/)~") + name + R"~(/0", "id": "d-)~" + name
               + R"~(", "enabled": true, "parents": ["decoder/root/0"], "check": )~" + check + "}";
    };
    // Hides the function of the same name above and differs from it: it takes one bare pattern
    // without brackets or quotes, and adds a check that all its decoders share, so the parse alone
    // separates them.
    const auto parsing = [](const char* name, const char* pattern)
    {
        return std::string(R"~({"name": "decoder/)~") + name + R"~(/0", "id": "d-)~" + name
               + R"~(", "enabled": true, "parents": ["decoder/root/0"], "check": [{"_x.name": "sys"}],
                 "parse|message": [")~" + pattern + R"~("]})~";
    };
    // Where ranges overlap the earlier entry wins: a code of 101 fits d-gt and d-gte and goes to
    // d-gt, while 100 fits just d-gte. The quotes around 'Accepted ' keep its trailing space as
    // part of the prefix. The bound of d-big is 2^53 + 1, which a double cannot hold, and d-big
    // comes before d-gt, which would take the same number.
    const std::vector<std::pair<const char*, std::string>> documents {
        {"d-seq", checking("seq", R"~([{"_x.name": "string_eq(alpha)"}])~")},
        {"d-seqx", checking("seqx", R"~("string_eq($_x.name, beta) AND $_x.code != 1")~")},
        {"d-cn", checking("cn", R"~([{"_x.name": "contains(mid)"}])~")},
        {"d-ew", checking("ew", R"~([{"_x.name": "ends_with(tail)"}])~")},
        {"d-rxp", checking("rxp", R"~([{"_x.name": "regex_match(^rx[0-9])"}])~")},
        {"d-rxl", checking("rxl", R"~([{"_x.name": "regex_match(lit+eral)"}])~")},
        {"d-rxi", checking("rxi", R"~([{"_x.name": "regex_match('(?i)^CaSe$')"}])~")},
        {"d-rxa", checking("rxa", R"~([{"_x.name": "regex_match(^ab|cd$)"}])~")},
        {"d-seqc", checking("seqc", R"~([{"_x.name": "string_eq(MiXed)"}])~")},
        {"d-sw", checking("sw", R"~([{"_x.name": "starts_with('Accepted ')"}])~")},
        {"d-cnl", checking("cnl", R"~([{"_x.name": "contains(0123456789ab)"}])~")},
        {"d-ewx", checking("ewx", R"~([{"_x.name": "ends_with(.log)"}])~")},
        {"d-rxe", checking("rxe", R"~([{"_x.name": "regex_match('^\\\\[err\\\\]\\\\s')"}])~")},
        {"d-rxd", checking("rxd", R"~([{"_x.name": "regex_match([0-9]{3}-[0-9]{4})"}])~")},
        {"d-big", checking("big", R"~([{"_x.code": "number_gte(9007199254740993)"}])~")},
        {"d-gt", checking("gt", R"~([{"_x.code": "number_gt(100)"}])~")},
        {"d-lte", checking("lte", R"~([{"_x.code": "number_lte(-5)"}])~")},
        {"d-eq", checking("eq", R"~([{"_x.code": "number_eq(7)"}])~")},
        {"d-gte", checking("gte", R"~([{"_x.code": "number_gte(10)"}])~")},
        {"d-lt", checking("lt", R"~([{"_x.code": "number_lt(0.5)"}])~")},
        {"d-eqd", checking("eqd", R"~([{"_x.code": "number_eq(2.5)"}])~")},
        {"d-sys1", parsing("sys1", "Started <event.kind>")},
        {"d-sys2", parsing("sys2", "Stopped <event.kind>")},
        {"d-sys3", parsing("sys3", "<source.ip> up")},
        {"d-sys", checking("sys", R"~([{"_x.name": "sys"}])~")},
        {"d-any", R"~({"name": "decoder/any/0", "id": "d-any", "enabled": true, "parents": ["decoder/root/0"]})~"},
    };
    // Many events miss by little. "555-123" is one digit short, "x01234567zz" shares eight
    // characters with the literal of d-cnl, and "Accepted" lacks the space. 9007199254740992 must
    // go to d-gt: rounding the bound of d-big to a double would let it in there. The text "101" is
    // no number and reaches d-any. With the name "sys" and the message "Started" the check holds
    // but the parses fail, so d-sys takes it.
    expectSameAsInOrder(documents, {
        {R"~({"_x": {"name": "alpha"}})~", "decoder/seq/0"},
        {R"~({"_x": {"name": "alphas"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "beta", "code": 2}})~", "decoder/seqx/0"},
        {R"~({"_x": {"name": "beta", "code": 1}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "a mid b"}})~", "decoder/cn/0"},
        {R"~({"_x": {"name": "a tail"}})~", "decoder/ew/0"},
        {R"~({"_x": {"name": "tail x"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "rx7"}})~", "decoder/rxp/0"},
        {R"~({"_x": {"name": "xrx7"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "a litttteral"}})~", "decoder/rxl/0"},
        {R"~({"_x": {"name": "liteal"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "cAsE"}})~", "decoder/rxi/0"},
        {R"~({"_x": {"name": "xcd"}})~", "decoder/rxa/0"},
        {R"~({"_x": {"name": "abx"}})~", "decoder/rxa/0"},
        {R"~({"_x": {"name": "xab"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "MiXed"}})~", "decoder/seqc/0"},
        {R"~({"_x": {"name": "mixed"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "Accepted key"}})~", "decoder/sw/0"},
        {R"~({"_x": {"name": "Accepted"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "x0123456789abx"}})~", "decoder/cnl/0"},
        {R"~({"_x": {"name": "x01234567zz"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": ".log"}})~", "decoder/ewx/0"},
        {R"~({"_x": {"name": "a.log.1"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "[err] disk"}})~", "decoder/rxe/0"},
        {R"~({"_x": {"name": "[err]disk"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "x[err] disk"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "call 555-1234 now"}})~", "decoder/rxd/0"},
        {R"~({"_x": {"name": "555-123"}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "xlitteralx"}})~", "decoder/rxl/0"},
        {R"~({"_x": {"name": 555}})~", "decoder/any/0"},
        {R"~({"_x": {"name": ["rx7"]}})~", "decoder/any/0"},
        {R"~({"_x": {"code": 101}})~", "decoder/gt/0"},
        {R"~({"_x": {"code": 100}})~", "decoder/gte/0"},
        {R"~({"_x": {"code": 100.5}})~", "decoder/gt/0"},
        {R"~({"_x": {"code": "101"}})~", "decoder/any/0"},
        {R"~({"_x": {"code": -5.0}})~", "decoder/lte/0"},
        {R"~({"_x": {"code": -6}})~", "decoder/lte/0"},
        {R"~({"_x": {"code": -4.9}})~", "decoder/lt/0"},
        {R"~({"_x": {"code": 7.0}})~", "decoder/eq/0"},
        {R"~({"_x": {"code": 9007199254740993}})~", "decoder/big/0"},
        {R"~({"_x": {"code": 9007199254740992}})~", "decoder/gt/0"},
        {R"~({"_x": {"code": 10}})~", "decoder/gte/0"},
        {R"~({"_x": {"code": 9.99}})~", "decoder/any/0"},
        {R"~({"_x": {"code": 0}})~", "decoder/lt/0"},
        {R"~({"_x": {"code": 0.5}})~", "decoder/any/0"},
        {R"~({"_x": {"code": 2.5}})~", "decoder/eqd/0"},
        {R"~({"_x": {"code": 2}})~", "decoder/any/0"},
        {R"~({"_x": {"name": "sys"}, "message": "Stopped x"})~", "decoder/sys2/0"},
        {R"~({"_x": {"name": "sys"}, "message": "10.0.0.1 up"})~", "decoder/sys3/0"},
        {R"~({"_x": {"name": "sys"}, "message": "Started"})~", "decoder/sys/0"},
        {R"~({"_x": {"name": "other"}, "message": "Started x"})~", "decoder/any/0"},
    });
}

namespace
{
// The members are numbered 0 to 999. The event texts below rely on this: "value00999" names the
// last member and "value01000" one that does not exist.
constexpr int SIBLINGS = 1000;

// The text as a JSON string.
std::string quotedJson(const std::string& text)
{
    // Lets the JSON library do the escaping, so texts with quotes, backslashes or line breaks can
    // be put into a document.
    json::Json value;
    value.setString(text);
    return value.str();
}

// The text as a quoted helper argument.
std::string quotedArgument(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
    {
        // Inside single quotes a backslash and a quote need a backslash before them: it's becomes
        // 'it\'s'. This is the helper syntax alone; the result still has to go through quotedJson
        // to enter a document.
        if (c == '\\' || c == '\'')
        {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

// Pads to five digits, so numbered("d-s", 42) gives "d-s00042". The equal width means that no
// member's text is the beginning of another's, as "s1" would be of "s10".
std::string numbered(const char* head, int n)
{
    // Room for seven characters and the terminator. The numbers used here, up to 999, fill five.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", n);
    return head + std::string(digits);
}

// A family of siblings under the root decoder: each member's stage, by its
// number, and the catch-all after them.
using Member = std::function<std::string(int)>;

// Checks no decoder by name: the test is the comparison inside decodedBy, made for each event
// against a thousand members and the catch-all.
void expectFamilySameAsInOrder(const Member& member, const std::vector<std::string>& events)
{
    std::vector<std::pair<const char*, std::string>> documents;
    std::vector<std::string> ids;
    // The documents borrow the text of these ids while the vector is still being filled. Without
    // the reserve a reallocation would move the strings and leave the earlier pointers dangling.
    ids.reserve(SIBLINGS);
    for (int n = 0; n < SIBLINGS; ++n)
    {
        ids.push_back(numbered("d-s", n));
        documents.emplace_back(ids.back().c_str(),
                               R"~({"name": "decoder/)~" + numbered("s", n) + R"~(/0", "id": ")~" + ids.back()
                                   + R"~(", "enabled": true, "parents": ["decoder/root/0"], )~" + member(n) + "}");
    }
    // Must come last, since it has no condition and would hide every sibling listed after it.
    documents.emplace_back("d-any", R"~({"name": "decoder/any/0", "id": "d-any", "enabled": true, "parents": ["decoder/root/0"]})~");
    std::vector<Decoder> children;
    // The pointers are taken after the documents are complete, so no later insertion can move the
    // strings they point into.
    for (const auto& [id, document] : documents)
    {
        children.push_back({id, document.c_str()});
    }
    BuilderServices services;
    const auto policies = buildPolicies(services, children);
    for (const auto& event : events)
    {
        decodedBy(policies, event.c_str());
    }
}

// Events with the name field, and the message, set to each text.
std::vector<std::string> namedEvents(const std::vector<std::string>& texts)
{
    // Two events for each text, because some families check the name field and the parse family
    // reads the message. One list of texts can then serve them all.
    std::vector<std::string> events;
    for (const auto& text : texts)
    {
        events.push_back(R"~({"_x": {"name": )~" + quotedJson(text) + "}}");
        events.push_back(R"~({"message": )~" + quotedJson(text) + "}");
    }
    return events;
}

// Texts drawn from pieces that share first bytes, fold, or end early.
std::vector<std::string> randomTexts(std::mt19937& random, std::size_t count)
{
    static const std::vector<std::string> pieces {"a", "b", "c", "ab", "abc", "x", "xx", "cd]", "[", "2", "1,3", "A", "B",
                                                  "K", "\xe2\x84\xaa", "\xc3\xa9", " ", "-", "\n", "5", "00042", "prog",
                                                  " of prog", "host", "Started Session "};
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::string text;
        // Draws zero to five pieces, so an empty text can come up too.
        for (auto n = random() % 6; n > 0; --n)
        {
            text += pieces[random() % pieces.size()];
        }
        texts.push_back(text);
    }
    return texts;
}

// Patterns RE2 compiles, drawn from pieces whose readings differ most.
std::vector<std::string> randomPatterns(std::mt19937& random, std::size_t count)
{
    static const std::vector<std::string> pieces {
        "a", "b", "c", "x", "ab", "cd", "2", "-", "^", "$", "\\A", "\\z", "\\b", "(?i)", "(?i-s)", "(?:", "(", ")", "|",
        "?", "*", "+", "??", "{2}", "{1,}", "{0,}", "{1,3}", "\\Q", "\\E", "[", "]", "[ab]", "[^a]", ".", ".*", "\\d",
        "\\[", "\\.", "\xc3\xa9", "K"};
    std::vector<std::string> patterns;
    // Runs until enough patterns were accepted, as many draws are not valid, such as a lone "(" or
    // "[". The result therefore has exactly the requested size, which the caller relies on when
    // indexing by sibling number.
    while (patterns.size() < count)
    {
        std::string pattern;
        // At least one piece and at most seven, so the pattern is not empty.
        for (auto n = 1 + random() % 7; n > 0; --n)
        {
            pattern += pieces[random() % pieces.size()];
        }
        // Compiled just to see whether RE2 accepts it. Quiet keeps the refused draws from filling
        // the log.
        if (RE2(pattern, RE2::Quiet).ok())
        {
            patterns.push_back(pattern);
        }
    }
    return patterns;
}
} // namespace

namespace
{
// Gives the check as a document fragment without the outer braces, the form a Member returns. The
// argument may be a helper call or a plain literal: "value00042" becomes a check for that exact
// text.
std::string checking(const std::string& helper)
{
    return R"~("check": [{"_x.name": )~" + quotedJson(helper) + "}]";
}

// One way of writing the siblings, given to the parameterised test below.
struct Family
{
    // Also becomes the end of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* kind;
    Member member;
};

const std::vector<Family> FAMILIES {
    {"string_eq", [](int n) { return checking("string_eq(" + numbered("name-", n) + ")"); }},
    {"literal", [](int n) { return checking(numbered("value", n)); }},
    {"contains", [](int n) { return checking("contains(" + quotedArgument(numbered(" of prog", n)) + ")"); }},
    {"ends_with", [](int n) { return checking("ends_with(" + numbered(".unit", n) + ")"); }},
    {"starts_with", [](int n) { return checking("starts_with(" + numbered("Session", n) + ")"); }},
    {"parse",
     [](int n)
     {
         // Even members start with a literal and odd ones with a capture, so both kinds are mixed
         // among the siblings. Member 42 reads "Started Session <_n> of prog00042" and member 999
         // reads "<_a> of prog00999". The text "x of prog00042" therefore fits no member, because
         // 42 is even and needs the longer start.
         return R"~("parse|message": [)~"
                + quotedJson(n % 2 == 0 ? numbered("Started Session <_n> of prog", n) : numbered("<_a> of prog", n))
                + "]";
     }},
};

// Needs no state of its own; the family comes in through GetParam.
class ThousandSiblings : public testing::TestWithParam<Family>
{
};
} // namespace

// A thousand siblings of one guard kind, whose literals share their first
// bytes, with events that hold those bytes, the whole literal, or nearly.
TEST_P(ThousandSiblings, SameAsTryingInOrder)
{
    // For member 42 there is the whole literal, one cut a digit short and one with something after
    // it: "name-00042", "name-0004" and "name-00042 ". All texts run against all families, so most
    // of them are near misses or strangers for the family under test.
    const std::vector<std::string> texts {"name-00042", "name-0004", "name-00042 ", "value00999", "value01000",
                                          "a of prog00042.", " of prog", " of prog0004", "x of prog00999y",
                                          "a.unit00042", "a.unit00042x", ".unit0004", "Session00042 up", "Session0004",
                                          "Started Session 5 of prog00042", "Started Session 5 of prog1",
                                          "x of prog00042", "Started Session 5 of user root.", ""};
    expectFamilySameAsInOrder(GetParam().member, namedEvents(texts));
}

INSTANTIATE_TEST_SUITE_P(DecoderSkipping,
                         ThousandSiblings,
                         testing::ValuesIn(FAMILIES),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.kind); });

TEST(DecoderSkipping, ThousandNumericBoundsSameAsTryingInOrder)
{
    const char* helpers[] = {"number_gt", "number_lte", "number_eq", "number_gte", "number_lt"};
    const auto member = [&](int n)
    {
        const char* bounds[] = {"9007199254740993", "9223372036854775807", "18446744073709551615", "-0.0", "2.5"};
        // The first 25 members use the bounds listed above, which lie at the edges of integer and
        // double precision. The others get n * 7 - 3000, with ".5" added to every third: member 25
        // has -2825, member 27 has -2811.5 and the last, 999, has 3993.5. The range spreads over
        // both signs, so an ordinary number meets bounds on either side of it.
        const auto bound = n < 25 ? std::string(bounds[n % 5]) : std::to_string(n * 7 - 3000) + (n % 3 == 0 ? ".5" : "");
        return R"~("check": [{"_x.code": ")~" + std::string(helpers[n % 5]) + "(" + bound + R"~()"}])~";
    };
    std::vector<std::string> events;
    for (const char* number : {"0", "-0.0", "2.5", "9007199254740992", "9007199254740993", "9223372036854775807",
                               "18446744073709551615", "1e308", "-1e308", "499.5", "-7", "3000", "-2997", "\"5\""})
    {
        // The number is pasted in as JSON text, so its spelling, and with it integer or double, is
        // kept. The last entry carries its own quotes and becomes a string, which tests a field of
        // the wrong type.
        events.push_back(R"~({"_x": {"code": )~" + std::string(number) + "}}");
    }
    expectFamilySameAsInOrder(member, events);
}

// Siblings with RE2 patterns: literal ones, the shapes whose literal is
// easiest to misread, and random ones, tried on random texts.
TEST(DecoderSkipping, ThousandRegexSiblingsSameAsTryingInOrder)
{
    // A fixed seed gives the same patterns and texts on each run, so a failure can be repeated.
    // The one generator is used for the patterns first and the texts after them; changing how many
    // values the first step draws changes the second as well.
    std::mt19937 random(20270101);
    auto patterns = randomPatterns(random, SIBLINGS);
    const std::vector<std::string> shapes {"abc(?i)?", "abc(?i)*", "x{1,3}(?i-s)??", "abc\\Q\\E?", "^{2}", "^{1,}",
                                           "\\A{0,}", "^{1,3}x", "^ab\\Q[\\E|cd]"};
    // Every third pattern becomes a plain anchored literal, among them "^host00042". Number 43 is
    // not a multiple of three, so the text "host00043" used below has no literal pattern of its
    // own.
    for (std::size_t i = 0; i < patterns.size(); i += 3)
    {
        patterns[i] = numbered("^host", static_cast<int>(i));
    }
    // Has to follow the loop above. The shapes go to 1, 101, 201 and so on up to 801, and 201, 501
    // and 801 are multiples of three; in the other order the literals would overwrite them.
    for (std::size_t i = 0; i < shapes.size(); ++i)
    {
        patterns[100 * i + 1] = shapes[i];
    }
    const auto member = [&](int n)
    {
        // The quoting goes from the inside out: the pattern first becomes a helper argument, then
        // the whole call becomes a JSON string. Swapped, the backslashes of the pattern would be
        // escaped for the wrong reader.
        return R"~("check": [{"_x.name": )~" + quotedJson("regex_match(" + quotedArgument(patterns[n]) + ")") + "}]";
    };
    auto texts = randomTexts(random, 150);
    // Random texts may miss the special shapes, so a few that lie close to them are added by hand,
    // such as "ab" for "abc(?i)?" and "cd]" for the last shape.
    texts.insert(texts.end(), {"ab", "xx", "cd]", "", "host00042", "host00043", "ab[", "x"});
    expectFamilySameAsInOrder(member, namedEvents(texts));
}

// Six guarded siblings, a pattern whose repetition follows a group of flags
// fourth and a check that holds always last: "ab" is the fourth's.
TEST(DecoderSkipping, RepetitionAfterFlagsTakesItsEvent)
{
    // Hides the function of the same name above, which takes a helper call; this one takes a name
    // and a whole check in JSON.
    const auto checking = [](const char* name, const char* check)
    {
        return std::string(R"~({"name": "decoder/)~") + name + R"~(/0", "id": "d-)~" + name
               + R"~(", "enabled": true, "parents": ["decoder/root/0"], "check": )~" + check + "}";
    };
    // In 'abc(?i)?' the question mark applies to the "c" before the flags, so the pattern needs
    // just "ab". A guard that asked for "abc" would pass over d-g4 and hand "ab" to d-last. "xabC"
    // shows that the pattern is not anchored and that the "c" may be absent, and "a" is too short
    // for it and falls to d-last.
    expectSameAsInOrder({{"d-g1", checking("g1", R"~([{"_x.name": "one"}])~")},
                         {"d-g2", checking("g2", R"~([{"_x.name": "starts_with(two)"}])~")},
                         {"d-g3", checking("g3", R"~([{"_x.name": "contains(three)"}])~")},
                         {"d-g4", checking("g4", R"~([{"_x.name": "regex_match('abc(?i)?')"}])~")},
                         {"d-g5", checking("g5", R"~([{"_x.name": "string_eq(five)"}])~")},
                         {"d-g6", checking("g6", R"~([{"_x.name": "ends_with(six)"}])~")},
                         {"d-last", checking("last", R"~([{"_x.name": "exists()"}])~")}},
                        {{R"~({"_x": {"name": "ab"}})~", "decoder/g4/0"},
                         {R"~({"_x": {"name": "xabC"}})~", "decoder/g4/0"},
                         {R"~({"_x": {"name": "a"}})~", "decoder/last/0"}});
}

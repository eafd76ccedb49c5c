// Tests of validateFullSession against built bodies, and of agent ids and state indices.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <holdings_sync/agentId.hpp>
#include <holdings_sync/sessionValidation.hpp>
#include <holdings_sync/stateIndices.hpp>

#include "sessionBodies.hpp"

using namespace invsync::sync;
using synctest::buildBody;
using synctest::buildOtherContent;
using synctest::BodyPlan;
using synctest::Value;

namespace
{
// Checks validateFullSession by building message bodies from a BodyPlan, running them through
// validate and comparing the status and reason, or the session fields, that come back. An
// unchanged plan builds an accepted body, so a table row changes only what its refusal needs.
// Damaged raw bodies and bodies made from plans end up in one list of cases that a single loop
// checks. The accepted session keeps a pointer into the body it was read from, so a test that
// follows it must keep that body alive. The last test needs no body: it checks agent ids and index
// names directly.
std::variant<ValidatedSession, ValidationFailure>
validate(const std::string& body, const std::string& agentId = "007", const std::string& cluster = "cluster-a")
{
    // The span only views the string's bytes and copies nothing. A session returned from here
    // therefore points into the caller's string.
    return validateFullSession(
        std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), agentId, cluster);
}

// The change runs before this returns, so a lambda that captures a test's locals by reference does
// not outlive them. Each row gets a plan of its own, and no change leaks into the next.
BodyPlan with(std::function<void(BodyPlan&)> change)
{
    BodyPlan plan;
    change(plan);
    return plan;
}

// Takes the body by value, so the caller's valid body stays intact for the other rows.
std::string withRootOffset(std::string body, uint32_t offset)
{
    // A FlatBuffers buffer begins with the 32-bit offset of its root table, so overwriting the
    // first four bytes redirects the reader and leaves the rest valid. The body must hold at least
    // four bytes.
    std::memcpy(body.data(), &offset, sizeof(offset));
    return body;
}

struct Case
{
    const char* name;
    std::string body;
    std::string agentId;
    // Any other number is the exact status the failure must carry: 400 for a malformed session,
    // 403 for an identity or cluster that does not match.
    int status; // 0: accepted
    // Compared as a whole string, so rewording a message in the validator means changing its row
    // here. Not read for accepted rows.
    std::string reason;
};
} // namespace

TEST(ValidateFullSession, GivesEveryStatusAndReason)
{
    // Serves as the accepted row and as the source of the damaged ones, so those differ from a
    // valid body only by their damage.
    const std::string ok = buildBody(BodyPlan {});
    const std::string bad = "Body is not a valid inventory sync message";
    // One byte over the 255 limit. The row with a 255-byte hostname checks the other side of the
    // same edge.
    const std::string kOver255(256, 'h');
    // Sits exactly on both group limits, 128 entries and 255 bytes each. The rows then go one over
    // on the count and on the length separately.
    std::vector<std::string> groups128(128, std::string(255, 'g'));
    // Replacing two spaces with "{}" keeps the length at 1024, so each value is a JSON object
    // padded with blanks. Written out, the thousand values take 1,024,000 bytes and are accepted;
    // with one shared data vector the same values refer to far more than the body carries and are
    // refused.
    std::vector<Value> thousand(1000, Value {.data = std::string(1024, ' ').replace(0, 2, "{}")});

    std::vector<Case> cases {
        {"accepted", ok, "007", 0, ""},
        {"11 bytes", ok.substr(0, 11), "007", 400, bad},
        {"zero root offset", withRootOffset(ok, 0), "007", 400, bad},
        {"root offset beyond the body", withRootOffset(ok, static_cast<uint32_t>(ok.size() + 4)), "007", 400, bad},
        {"truncated", ok.substr(0, ok.size() / 2), "007", 400, bad},
    };
    // Well-formed messages of another content type get their own reason, not the one for
    // unreadable bodies.
    for (uint8_t tag : {1, 2, 3, 4, 5, 7})
    {
        cases.push_back({"other content", buildOtherContent(tag), "007", 400,
                         "Unsupported message type: expected FullSession"});
    }
    // Columns are the row name, the plan, the authenticated agent id, the status and the reason.
    // Some rows fix the order of the checks: "7" as the authenticated id gives 400, not 403, so
    // the form is checked before the comparison, and with both agentname and osversion too long,
    // agentname is the one reported. In the UTF-8 rows 0xC3 opens a two-byte sequence that 0x28
    // cannot continue; this is refused in a group but accepted in the module.
    const std::vector<std::tuple<const char*, BodyPlan, std::string, int, std::string>> plans {
        {"no start", with([](BodyPlan& s) { s.withStart = false; }), "007", 400, "FullSession is missing its start table"},
        {"no module", with([](BodyPlan& s) { s.module.reset(); }), "007", 400, "Start is missing the module name"},
        {"empty module", with([](BodyPlan& s) { s.module = ""; }), "007", 400, "Start is missing the module name"},
        {"7 against 007", with([](BodyPlan& s) { s.agentId = "7"; }), "007", 400, "Agent id must be a canonical agent id"},
        {"no agent id", with([](BodyPlan& s) { s.agentId.reset(); }), "007", 400,
         "Agent id must be a canonical agent id"},
        {"authenticated id not canonical", BodyPlan {}, "7", 400, "Agent id must be a canonical agent id"},
        {"007 against 008", BodyPlan {}, "008", 403, "identity mismatch"},
        {"no cluster", with([](BodyPlan& s) { s.cluster.reset(); }), "007", 400, "Start is missing the cluster name"},
        {"other cluster", with([](BodyPlan& s) { s.cluster = "cluster-b"; }), "007", 403, "identity mismatch"},
        {"SyncData absent", with([](BodyPlan& s) { s.withPayload = false; }), "007", 400,
         "FullSession is missing its SyncData table"},
        {"no values", with([](BodyPlan& s) { s.values.clear(); }), "007", 400, "SyncData must carry at least one value"},
        {"Cleans absent", with([](BodyPlan& s) { s.payloadType = 2; s.withPayload = false; }), "007", 400,
         "FullSession is missing its Cleans table"},
        {"no clean items", with([](BodyPlan& s) { s.payloadType = 2; }), "007", 400,
         "Cleans must carry at least one item"},
        {"cleans accepted", with([](BodyPlan& s) { s.payloadType = 2; s.cleans = {"kelto-states-sca"}; }), "007", 0, ""},
        {"ChecksumModule absent", with([](BodyPlan& s) { s.mode = 1; s.payloadType = 3; s.withPayload = false; }), "007",
         400, "FullSession is missing its ChecksumModule table"},
        {"checksum of a foreign index",
         with([](BodyPlan& s) { s.mode = 1; s.payloadType = 3; s.checksumIndex = "kelto-states-inventory-extra"; }),
         "007", 400, "ChecksumModule index must be an agent-scoped state index"},
        {"empty checksum", with([](BodyPlan& s) { s.mode = 1; s.payloadType = 3; s.checksum = ""; }), "007", 400,
         "ChecksumModule is missing the checksum"},
        {"checksum accepted", with([](BodyPlan& s) { s.mode = 1; s.payloadType = 3; }), "007", 0, ""},
        {"metadata without payload", with([](BodyPlan& s) { s.mode = 2; s.payloadType = 0; }), "007", 0, ""},
        {"mode 2 with a payload", with([](BodyPlan& s) { s.mode = 2; }), "007", 400, "Invalid mode/payload combination"},
        {"mode 0 without payload", with([](BodyPlan& s) { s.payloadType = 0; }), "007", 400,
         "Invalid mode/payload combination"},
        {"mode 1 with SyncData", with([](BodyPlan& s) { s.mode = 1; }), "007", 400, "Invalid mode/payload combination"},
        {"mode 6", with([](BodyPlan& s) { s.mode = 6; s.payloadType = 0; }), "007", 400,
         "Invalid mode/payload combination"},
        {"mode -1", with([](BodyPlan& s) { s.mode = -1; s.payloadType = 0; }), "007", 400,
         "Invalid mode/payload combination"},
        {"hostname of 256", with([&](BodyPlan& s) { s.hostname = kOver255; }), "007", 400,
         "Start.hostname exceeds 255 bytes"},
        {"hostname of 255", with([](BodyPlan& s) { s.hostname = std::string(255, 'h'); }), "007", 0, ""},
        {"agentname named before osversion", with([&](BodyPlan& s) { s.osVersion = kOver255; s.agentName = kOver255; }),
         "007", 400, "Start.agentname exceeds 255 bytes"},
        {"128 groups of 255", with([&](BodyPlan& s) { s.groups = groups128; }), "007", 0, ""},
        {"129 groups", with([&](BodyPlan& s) { s.groups = groups128; s.groups.push_back("g"); }), "007", 400,
         "Start.groups exceeds 128 entries of 255 bytes"},
        {"group of 256", with([&](BodyPlan& s) { s.groups = {kOver255}; }), "007", 400,
         "Start.groups exceeds 128 entries of 255 bytes"},
        {"65 indices", with([](BodyPlan& s) { s.indices = std::vector<std::string>(65, "i"); }), "007", 400,
         "Start.index exceeds 64 entries of 255 bytes"},
        {"1000 values sharing one data vector", with([&](BodyPlan& s) { s.values = thousand; s.shareData = true; }), "007",
         400, "Message references more data than it carries (shared FlatBuffers objects are not accepted)"},
        {"1000 values written out", with([&](BodyPlan& s) { s.values = thousand; }), "007", 0, ""},
        {"0xC3 0x28 in a group", with([](BodyPlan& s) { s.groups = {"a\xC3\x28"}; }), "007", 400,
         "Start holds bytes that are not valid UTF-8"},
        {"0xC3 0x28 in the module", with([](BodyPlan& s) { s.module = "a\xC3\x28"; }), "007", 0, ""},
    };
    for (const auto& [name, plan, agentId, status, reason] : plans)
    {
        cases.push_back({name, buildBody(plan), agentId, status, reason});
    }

    for (const auto& c : cases)
    {
        // All rows fail on the same few lines, so the row name has to be added to the message.
        SCOPED_TRACE(c.name);
        const auto result = validate(c.body, c.agentId);
        if (c.status == 0)
        {
            // The streamed reason is evaluated only when the assertion fails, which is when the
            // variant holds a failure. Reading it for an accepted session would throw.
            ASSERT_TRUE(std::holds_alternative<ValidatedSession>(result))
                << std::get<ValidationFailure>(result).reason;
            continue;
        }
        // Must be an ASSERT, because the std::get calls below throw if the body was accepted. It
        // also ends the test, so later rows do not run after such a failure.
        ASSERT_TRUE(std::holds_alternative<ValidationFailure>(result));
        EXPECT_EQ(std::get<ValidationFailure>(result).status, c.status);
        EXPECT_EQ(std::get<ValidationFailure>(result).reason, c.reason);
    }
}

TEST(ValidateFullSession, CopiesTheStartAndViewsThePayload)
{
    BodyPlan plan;
    // A value other than 1 shows that wantsVdScan does not depend on the flag being exactly 1.
    plan.vdscan = 2;
    // Out of alphabetical order on purpose of the check below: sorted groups would fail it.
    plan.groups = {"b", "a"};
    plan.indices = {"kelto-states-sca"};
    plan.feedOffset = 99;
    // Needs a name, because the pointer check at the end compares against this string's memory.
    const auto body = buildBody(plan);
    const auto result = validate(body);
    ASSERT_TRUE(std::holds_alternative<ValidatedSession>(result));
    const auto session = std::get<ValidatedSession>(result);
    EXPECT_EQ(session.mode, 0);
    EXPECT_EQ(session.payloadType, 1);
    EXPECT_TRUE(session.wantsVdScan);
    EXPECT_EQ(session.module, "syscollector");
    EXPECT_EQ(session.agentId, "007");
    EXPECT_EQ(session.agentName, "web-1");
    EXPECT_EQ(session.osVersion, "12");
    EXPECT_EQ(session.groups, (std::vector<std::string> {"b", "a"}));
    EXPECT_EQ(session.indices, (std::vector<std::string> {"kelto-states-sca"}));
    EXPECT_EQ(session.globalVersion, 3U);
    EXPECT_EQ(session.feedOffset, 99U);
    EXPECT_EQ(session.clusterName, "cluster-a");
    // The FullSession pointer must fall inside the body. Whoever keeps a session has to keep its
    // body for as long as the pointer is used.
    const auto* start = reinterpret_cast<const char*>(session.fullSession);
    EXPECT_TRUE(start >= body.data() && start < body.data() + body.size());
}

TEST(ValidateFullSession, ModeAbsentReadsAsData)
{
    // The builder leaves a default scalar out of the buffer, as an agent may.
    const auto result = validate(buildBody(BodyPlan {}));
    // The body was a temporary and is already gone here, so fullSession must not be followed; only
    // the mode is read.
    ASSERT_TRUE(std::holds_alternative<ValidatedSession>(result));
    EXPECT_EQ(std::get<ValidatedSession>(result).mode, 0);
}

TEST(AgentIdsAndIndices, CanonicalFormAndTheFixedIndexList)
{
    // An id has at least three digits, padded with zeros, and above 999 no leading zero.
    // 4294967295 is the largest 32-bit unsigned value.
    for (const char* yes : {"000", "001", "042", "999", "1000", "4294967295"})
    {
        EXPECT_TRUE(invsync::common::isCanonicalAgentId(yes)) << yes;
    }
    // "0" and "01" are too short, "0001" and "01000" carry padding beyond three digits, and
    // 4294967296 is one past the 32-bit range.
    for (const char* no : {"0", "01", "0001", "01000", "4294967296", "12a", ""})
    {
        EXPECT_FALSE(invsync::common::isCanonicalAgentId(no)) << no;
    }
    EXPECT_TRUE(isAgentScopedStateIndex("kelto-states-sca"));
    EXPECT_TRUE(isAgentScopedStateIndex("kelto-states-inventory-browser-extensions"));
    // The match is on the whole name and on case: a known name with a suffix, or in capitals, is
    // not an index of the list.
    EXPECT_FALSE(isAgentScopedStateIndex("kelto-states-sca-x"));
    EXPECT_FALSE(isAgentScopedStateIndex("KELTO-STATES-SCA"));
    EXPECT_FALSE(isAgentScopedStateIndex("kelto-states-inventory-extra"));
}

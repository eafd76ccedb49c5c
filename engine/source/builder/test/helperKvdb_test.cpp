// Tests of the KVDB helpers over a real database manager: lookups, merges, membership,
// append, bitmasks, integration declarations and missing dependencies.
#include <gtest/gtest.h>

#include "builders/helpers/kvdb.hpp"
#include "kvdbFixture.hpp"

using namespace kvdbtest;
using helpertest::compact;
using helpertest::ref;
using helpertest::text;
using helpertest::val;

namespace
{
// An entry, the event, and what the built operation gave ("{}" in the trace
// is the operation name).
struct EntryCase
{
    // Owned, since some tests format the entry at run time instead of using a literal.
    std::string entry;
    const char* event;
    bool success;
    // The event expected after the run. In the failing cases it equals the input: a failed
    // operation must leave the event as it was.
    const char* after;
    const char* trace;
};

// GoogleTest makes a new fixture object for each test, so databases, manager and call counter
// start fresh and no test depends on another.
class KvdbHelpers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The keys a and b hold x and y, which makes the order of appended values visible. The
        // objects differ in their members so that the output rules can accept one and refuse
        // another.
        m_kvdb.addKvdb("hosts", R"~({
            "k1": {"a": {"b": 1}, "c": 2}, "str": "text", "num": 7, "arr": [1, 2],
            "bad": {"": 1}, "allowedobj": {"x": 1}, "otherobj": {"y": 1}, "deepsrc": {"a": {"x": 1}},
            "a": "x", "b": "y", "one": 1, "half": 2.5, "host1": true})~");
        // Only perm and dup are usable bit maps. The others each break one rule, and
        // BadKeyMapsFailTheBuild expects a different error for each.
        m_kvdb.addKvdb("bits", R"~({
            "perm": {"0": "read", "1": "write", "3": "exec"}, "dup": {"1": "first", "01": "second", " +2": "two"},
            "big": {"64": "x"}, "mixed": {"0": "a", "1": 2}, "empty": {}, "neg": {"-1": "a"},
            "word": {"x": "a"}, "notmap": [1], "emptykey": {"": "a"}})~");
    }

    // Each case traced and untraced: the same outcome, a trace only when traced.
    template <typename Run>
    void runCases(const std::vector<EntryCase>& cases, Run run)
    {
        for (const auto& c : cases)
        {
            // Entry and event are added to failure messages, since all cases share the same
            // assertion lines.
            SCOPED_TRACE(c.entry + " on " + c.event);
            const auto loud = run(c.entry, c.event, true);
            EXPECT_EQ(loud.success, c.success);
            EXPECT_EQ(loud.event, compact(c.after));
            // The operation name is taken from the outcome itself and put in place of {}, so cases
            // needn't know how a name is composed.
            EXPECT_EQ(loud.trace, named(c.trace, loud.name));
            // The second run gets the event text again, not the event changed by the first run, so
            // both start from the same state.
            const auto quiet = run(c.entry, c.event, false);
            EXPECT_EQ(quiet.success, c.success);
            EXPECT_EQ(quiet.event, compact(c.after));
            EXPECT_EQ(quiet.trace, "<none>");
        }
    }

    // The asset name matters because it decides which fields may be written: decoders write any
    // field, outputs only the permitted ones.
    void runMapCases(const std::vector<EntryCase>& cases, const char* assetName = "decoder/test/0")
    {
        runCases(cases,
                 [&](const std::string& entry, const char* event, bool trace)
                 { return m_kvdb.map(entry, event, trace, assetName); });
    }

    // The builder's message for a call, with the integration's KVDB list and
    // the missing-dependencies flag of the case.
    std::string refusal(const TransformBuilder& builder,
                        const std::string& target,
                        const OpArgs& args,
                        const char* assetName = "decoder/test/0",
                        std::optional<std::unordered_map<std::string, bool>> kvdbs = std::nullopt,
                        bool allowMissing = false)
    {
        // A new context for each call keeps one case's KVDB list and flag from leaking into the
        // next.
        auto ctx = m_kvdb.context(true, assetName);
        ctx->context().opName = "op";
        // With nullopt no declaration check applies, and calls go on to the database itself. A
        // list, even one without the wanted name, turns the check on.
        ctx->context().availableKvdbs = std::move(kvdbs);
        ctx->setAllowMissingDependencies(allowMissing);
        try
        {
            // Only the build step runs. The returned operation is dropped, so every message caught
            // here is a build-time refusal.
            builder(Reference(target), args, ctx);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        // A marker no builder would throw: an unexpected success shows up as a readable mismatch,
        // and tests can also expect it.
        return "<built>";
    }

    KvdbFixture m_kvdb;
};
} // namespace

TEST_F(KvdbHelpers, LookupWritesTheStoredValue)
{
    // The raw strings need the ~ delimiter, because entries contain )" and would end a plain raw
    // string early. A lookup replaces the target whatever it held, as the array [1] shows, and
    // creates missing parents. A key given as $key is read from each event, so a missing or
    // non-string key fails at run time, not at build.
    runMapCases({
        {R"~({"_t.v": "kvdb_lookup(hosts, k1)"})~", "{}", true, R"~({"_t": {"v": {"a": {"b": 1}, "c": 2}}})~",
         "{} -> Success"},
        {R"~({"_t.v": "kvdb_lookup(hosts, k1)"})~", R"~({"_t": {"v": [1]}})~", true,
         R"~({"_t": {"v": {"a": {"b": 1}, "c": 2}}})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup(hosts, $key)"})~", R"~({"key": "num"})~", true, R"~({"key": "num", "_t": 7})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup(hosts, $key)"})~", R"~({"_t": 1})~", false, R"~({"_t": 1})~",
         "{} -> Reference for key 'key' not found"},
        {R"~({"_t": "kvdb_lookup(hosts, $key)"})~", R"~({"key": 3})~", false, R"~({"key": 3})~",
         "{} -> Reference for key 'key' is not a string"},
        {R"~({"_t": "kvdb_lookup(hosts, nope)"})~", R"~({"_t": 1})~", false, R"~({"_t": 1})~", "{} -> Key not found in DB"},
        // Decoders may write every field, a member named "" too.
        {R"~({"_t": "kvdb_lookup(hosts, bad)"})~", "{}", true, R"~({"_t": {"": 1}})~", "{} -> Success"},
        // Keys are exact.
        {R"~({"_t": "kvdb_lookup(hosts, K1)"})~", "{}", false, "{}", "{} -> Key not found in DB"},
    });
}

TEST_F(KvdbHelpers, LookupChecksTheValue)
{
    // The stored value is known only when the operation runs, so a text for the numeric field num
    // passes the build and fails here, with the old 1 kept.
    const auto outcome = m_kvdb.map(R"~({"num": "kvdb_lookup(hosts, str)"})~", R"~({"num": 1})~");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.event, compact(R"~({"num": 1})~"));
    // rfind with position 0 is a prefix test. The rest of the message comes from the validator and
    // is left open.
    EXPECT_EQ(outcome.trace.rfind(outcome.name + " -> Value from DB failed validation for 'num': ", 0), 0U)
        << outcome.trace;

    // Outputs may only write "allowed" and "allowed.x": an object value is
    // checked leaf by leaf, and a member named "" is no writable leaf.
    runMapCases(
        {
            {R"~({"allowed": "kvdb_lookup(hosts, allowedobj)"})~", "{}", true, R"~({"allowed": {"x": 1}})~",
             "{} -> Success"},
            {R"~({"allowed": "kvdb_lookup(hosts, otherobj)"})~", "{}", false, "{}",
             "{} -> Cannot map subfields of allowed because is not allowed for output"},
            {R"~({"allowed": "kvdb_lookup(hosts, bad)"})~", R"~({"allowed": {"x": 0}})~", false, R"~({"allowed": {"x": 0}})~",
             "{} -> Cannot map subfields of allowed because is not allowed for output"},
            {R"~({"allowed.x": "kvdb_lookup(hosts, str)"})~", "{}", true, R"~({"allowed": {"x": "text"}})~",
             "{} -> Success"},
        },
        "output/test/0");
}

// Unlike a plain lookup, a merge needs an existing target. In objects the stored value wins: c
// goes from 0 to 2 and z stays. Arrays gain only new elements: [2, 3] with [1, 2] gives [2, 3, 1].
// Two strings are refused although their types agree. Without deep, the stored member a replaces
// the old one and y is lost; with deep, a keeps y and gains x.
TEST_F(KvdbHelpers, LookupMerge)
{
    runMapCases({
        {R"~({"_t": "kvdb_lookup_merge(hosts, k1)"})~", "{}", false, "{}", "{} -> Target field '_t' not found"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, k1)"})~", R"~({"_t": {"c": 0, "z": 0}})~", true,
         R"~({"_t": {"c": 2, "z": 0, "a": {"b": 1}}})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, arr)"})~", R"~({"_t": [2, 3]})~", true, R"~({"_t": [2, 3, 1]})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, arr)"})~", R"~({"_t": {"z": 0}})~", false, R"~({"_t": {"z": 0}})~",
         "{} -> Type mismatch between target field and value when merging"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, str)"})~", R"~({"_t": "s"})~", false, R"~({"_t": "s"})~",
         "{} -> Type mismatch between target field and value when merging"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, deepsrc)"})~", R"~({"_t": {"a": {"y": 2}}})~", true,
         R"~({"_t": {"a": {"x": 1}}})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_merge(hosts, deepsrc, deep)"})~", R"~({"_t": {"a": {"y": 2}}})~", true,
         R"~({"_t": {"a": {"y": 2, "x": 1}}})~", "{} -> Success"},
    });
}

TEST_F(KvdbHelpers, Membership)
{
    const std::vector<EntryCase> cases {
        {R"~({"str": "in_kvdb(hosts)"})~", R"~({"str": "host1"})~", true, R"~({"str": "host1"})~", "{} -> Success"},
        {R"~({"str": "in_kvdb(hosts)"})~", R"~({"str": "host2"})~", false, R"~({"str": "host2"})~",
         "{} -> Key not found in DB"},
        {R"~({"str": "not_in_kvdb(hosts)"})~", R"~({"str": "host2"})~", true, R"~({"str": "host2"})~", "{} -> Success"},
        {R"~({"str": "not_in_kvdb(hosts)"})~", R"~({"str": "host1"})~", false, R"~({"str": "host1"})~",
         "{} -> Key found in DB"},
    };
    // These entries are filters, so they go through check instead of map, and the event must come
    // out unchanged either way.
    runCases(cases, [&](const std::string& entry, const char* event, bool trace) { return m_kvdb.check(entry, event, trace); });
    // A missing or non-string field fails for both helpers. In particular, not_in_kvdb doesn't
    // take an absent field as absent from the database.
    for (const char* helper : {"in_kvdb", "not_in_kvdb"})
    {
        const auto entry = fmt::format(R"~({{"str": "{}(hosts)"}})~", helper);
        runCases({{entry, "{}", false, "{}", "{} -> Target field 'str' not found"},
                  {entry, R"~({"str": 5})~", false, R"~({"str": 5})~", "{} -> Target field 'str' is not a string"}},
                 [&](const std::string& e, const char* event, bool trace) { return m_kvdb.check(e, event, trace); });
    }
}

TEST_F(KvdbHelpers, AppendValues)
{
    // Values follow the order of the keys, and duplicates are kept, unlike in a merge. An existing
    // array is extended, but a plain "w" is replaced, not wrapped. An integer and 2.5 count as one
    // type, text and number don't. One missing key or mixed type fails the whole call, so no
    // partial array is written.
    runMapCases({
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"b\"])"})~", "{}", true, R"~({"_t": ["x", "y"]})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"b\"])"})~", R"~({"_t": ["w"]})~", true,
         R"~({"_t": ["w", "x", "y"]})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"b\"])"})~", R"~({"_t": "w"})~", true, R"~({"_t": ["x", "y"]})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"a\"])"})~", "{}", true, R"~({"_t": ["x", "x"]})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [])"})~", "{}", true, R"~({"_t": []})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"one\", \"half\"])"})~", "{}", true, R"~({"_t": [1, 2.5]})~",
         "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"one\"])"})~", R"~({"_t": ["w"]})~", false, R"~({"_t": ["w"]})~",
         "{} -> Array of values from DB is not homogeneous"},
        {R"~({"_t": "kvdb_lookup_append(hosts, [\"a\", \"zz\"])"})~", "{}", false, "{}",
         "{} -> Could not get value from DB: Key not found in KVDB: 'zz'."},
        {R"~({"_t": "kvdb_lookup_append(hosts, $keys)"})~", R"~({"keys": ["b", "a"]})~", true,
         R"~({"keys": ["b", "a"], "_t": ["y", "x"]})~", "{} -> Success"},
        {R"~({"_t": "kvdb_lookup_append(hosts, $keys)"})~", "{}", false, "{}",
         "{} -> Reference for key array 'keys' not found"},
        {R"~({"_t": "kvdb_lookup_append(hosts, $keys)"})~", R"~({"keys": ["a", 1]})~", false, R"~({"keys": ["a", 1]})~",
         "{} -> Reference for key array 'keys' is not an heterogeneous string array"},
        {R"~({"_t": "kvdb_lookup_append(hosts, $keys)"})~", R"~({"keys": "a"})~", false, R"~({"keys": "a"})~",
         "{} -> Reference for key array 'keys' is not an heterogeneous string array"},
    });
    // The key exists and its value is read, but the resulting array is then checked against the
    // schema of num and refused.
    const auto outcome = m_kvdb.map(R"~({"num": "kvdb_lookup_append(hosts, [\"a\"])"})~", "{}");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.trace.rfind(outcome.name + " -> Final array failed validation for 'num': ", 0), 0U)
        << outcome.trace;
}

// Each set bit selects the value stored under its position. Mask b is 1011 in binary, so bits 0, 1
// and 3 give read, write and exec. Parsing stops at the first non-digit, so 1z is 1. -1 wraps to
// all 64 bits, of which three have entries. Mask 4 sets only bit 2, which perm lacks, and fails
// like mask 0. 1FFFFFFFFFFFFFFFF needs 65 bits and is no valid number.
TEST_F(KvdbHelpers, DecodeBitmask)
{
    // The doubled outer braces stay as JSON braces; only the map name is filled in.
    const auto entry = [](const char* map) { return fmt::format(R"~({{"_t": "kvdb_decode_bitmask(bits, {}, $mask)"}})~", map); };
    const auto perm = entry("perm");
    runMapCases({
        {perm, R"~({"mask": "b"})~", true, R"~({"mask": "b", "_t": ["read", "write", "exec"]})~", "{} -> Success"},
        {perm, R"~({"mask": "0xB"})~", true, R"~({"mask": "0xB", "_t": ["read", "write", "exec"]})~", "{} -> Success"},
        {perm, R"~({"mask": "B"})~", true, R"~({"mask": "B", "_t": ["read", "write", "exec"]})~", "{} -> Success"},
        {perm, R"~({"mask": "1z"})~", true, R"~({"mask": "1z", "_t": ["read"]})~", "{} -> Success"},
        {perm, R"~({"mask": "-1"})~", true, R"~({"mask": "-1", "_t": ["read", "write", "exec"]})~", "{} -> Success"},
        {perm, R"~({"mask": "3", "_t": ["x"]})~", true, R"~({"mask": "3", "_t": ["x", "read", "write"]})~",
         "{} -> Success"},
        {perm, R"~({"mask": "4"})~", false, R"~({"mask": "4"})~",
         "{} -> Reference 'mask' values is out of range 0-0xFFFFFFFFFFFFFFFF"},
        {perm, R"~({"mask": "0"})~", false, R"~({"mask": "0"})~",
         "{} -> Reference 'mask' values is out of range 0-0xFFFFFFFFFFFFFFFF"},
        {perm, R"~({"mask": "zz"})~", false, R"~({"mask": "zz"})~",
         "{} -> Reference 'mask' is not a valid hexadecimal number"},
        {perm, R"~({"mask": "1FFFFFFFFFFFFFFFF"})~", false, R"~({"mask": "1FFFFFFFFFFFFFFFF"})~",
         "{} -> Reference 'mask' is not a valid hexadecimal number"},
        {perm, "{}", false, "{}", "{} -> Reference 'mask' not found"},
        {perm, R"~({"mask": 11})~", false, R"~({"mask": 11})~", "{} -> Reference 'mask' is not a string"},
        // "01" replaces "1"; " +2" is position 2.
        {entry("dup"), R"~({"mask": "6"})~", true, R"~({"mask": "6", "_t": ["second", "two"]})~", "{} -> Success"},
    });
}

// The map is read and checked while the operation is built, so a bad one stops the build and
// doesn't surface at the first event.
TEST_F(KvdbHelpers, BadKeyMapsFailTheBuild)
{
    const auto builder = getOpBuilderHelperKVDBDecodeBitmask(m_kvdb.manager);
    // A mask has bits 0 to 63, so 64 is the first position refused. "stoul" is the text of the
    // exception std::stoul throws for x. For nomap the key itself is missing, so that error comes
    // from the lookup and not from the map check.
    const std::pair<const char*, const char*> cases[] = {
        {"big", "Malformed map value for key 'big' in DB: Malformed map Key '64' out of range 0-64)"},
        {"mixed", "Malformed map value for key 'mixed' in DB: Found heterogeneous values on the map value from DB"},
        {"empty", "Malformed map value for key 'empty' in DB: Empty map value from DB"},
        {"neg", "Malformed map value for key 'neg' in DB: Found negative key on map value from DB"},
        {"word", "Malformed map value for key 'word' in DB: Could not convert key 'x' to number: stoul"},
        {"emptykey", "Malformed map value for key 'emptykey' in DB: Found empty key on map value from DB"},
        {"notmap", "Malformed map value for key 'notmap' in DB: Expected map 'object' as value from DB but got 'array'"},
        {"nomap", "Could not get map from KVDB: Key not found in KVDB: 'nomap'."},
    };
    for (const auto& [map, error] : cases)
    {
        EXPECT_EQ(refusal(builder, "_t", {text("bits"), text(map), ref("mask")}), error);
    }
    EXPECT_EQ(refusal(builder, "_t", {text("bits"), text("perm")}), "Expected 3 arguments, got 2");
    // The map name has to be a literal because the map is loaded at build time, when there is no
    // event to read a reference from. The mask is the opposite: it must be a reference.
    EXPECT_EQ(refusal(builder, "_t", {text("bits"), ref("perm"), ref("mask")}), "Expected argument 2 to be a value");
    EXPECT_EQ(refusal(builder, "_t", {text("bits"), text("perm"), text("mask")}),
              "Expected argument 3 to be a reference");
    EXPECT_EQ(refusal(builder, "_t", {text("bits"), val("5"), ref("mask")}),
              "Expected key map 'string' as second argument but got '5'");
    // The schema type of num is checked for both roles: as target it can't hold the text values,
    // and as mask it isn't a string.
    EXPECT_EQ(refusal(builder, "num", {text("bits"), text("perm"), ref("mask")}),
              "Expected target field 'num' to contain string");
    EXPECT_EQ(refusal(builder, "_t", {text("bits"), text("perm"), ref("num")}),
              "Expected mask field 'num' to be a string");
}

TEST_F(KvdbHelpers, BuildRefusals)
{
    const auto get = getOpBuilderKVDBGet(m_kvdb.manager);
    const auto merge = getOpBuilderKVDBGetMerge(m_kvdb.manager);
    const auto append = getOpBuilderKVDBGetArray(m_kvdb.manager);
    const auto match = getOpBuilderKVDBMatch(m_kvdb.manager);
    // Adapts the filter builder to the signature refusal expects. Its result is dropped and an
    // empty operation returned, which is enough because refusal never runs what it builds.
    const auto inKvdb = [&](const Reference& target, const OpArgs& args, const BuildCtxPtr& ctx)
    {
        match(target, args, ctx);
        return TransformOp {};
    };
    // The store reader's own error is captured first, so the later expectation can demand that the
    // builder passes it on whole without copying its wording.
    std::string missingError;
    try
    {
        m_kvdb.context()->getStoreNSReader().getKVDBByName("missing");
    }
    catch (const std::exception& e)
    {
        missingError = e.what();
    }
    // Stops here if the reader didn't throw; otherwise the comparison below would run with an
    // empty reason.
    ASSERT_FALSE(missingError.empty());

    // A lookup takes exactly two arguments. Only the merge has a third, optional one, and it must
    // be deep in lowercase.
    EXPECT_EQ(refusal(get, "_t", {text("hosts"), text("k1"), text("deep")}), "Expected 2 arguments, got 3");
    EXPECT_EQ(refusal(merge, "_t", {text("hosts")}), "Expected between 2 and 3 arguments, got 1");
    EXPECT_EQ(refusal(merge, "_t", {text("hosts"), text("k1"), text("DEEP")}),
              "Expected the literal 'deep' as parameter 3 but got \"DEEP\"");
    EXPECT_EQ(refusal(get, "str", {text("hosts"), text("k1")}, "output/test/0"),
              "Field 'str' is not allowed in 'output'");
    EXPECT_EQ(refusal(get, "_t", {ref("hosts"), text("k1")}), "Expected argument 1 to be a value");
    EXPECT_EQ(refusal(get, "_t", {val("42"), text("k1")}), "Expected db name 'string' as first argument but got '42'");
    EXPECT_EQ(refusal(get, "_t", {text("hosts"), val("5")}), "Expected key 'string' as second argument but got '5'");
    // A key may be a reference, but its schema type must be string. This is known at build time,
    // unlike the type of the value in an event.
    EXPECT_EQ(refusal(get, "_t", {text("hosts"), ref("num")}),
              "Expected reference field of 'string' type but got 'number'");
    // The merge is stricter about its target than the lookup: the keyword field str is refused
    // before anything is read.
    EXPECT_EQ(refusal(merge, "str", {text("hosts"), text("k1")}),
              "Expected target field 'str' to be an object but got 'keyword'");
    EXPECT_EQ(refusal(get, "_t", {text("missing"), text("k1")}),
              "Engine KVDB builder: failed to load KVDB 'missing': " + missingError);
    EXPECT_EQ(refusal(inKvdb, "host", {text("hosts"), text("k1")}), "Expected 1 arguments, got 2");
    // The type of each element counts, so one number after a valid string is enough to refuse the
    // list.
    EXPECT_EQ(refusal(append, "_t", {text("hosts"), val(R"~(["a", 1])~")}),
              "Expected an array of strings but found 'number'");
    EXPECT_EQ(refusal(append, "_t", {text("hosts"), text("a")}),
              "Expected key array 'array' as second argument but got '\"a\"'");
    EXPECT_EQ(refusal(append, "_t", {text("hosts"), ref("num")}), "Reference field 'num' is not an array of strings");
    EXPECT_EQ(refusal(append, "str", {text("hosts"), val("[]")}, "output/test/0"),
              "Field 'str' is not allowed in 'output'");
    // Only the prefix is compared, since the rest is the schema's own text.
    EXPECT_EQ(refusal(append, "undefined", {text("hosts"), val("[]")}).rfind("Error validating target field 'undefined': ", 0),
              0U);
}

TEST_F(KvdbHelpers, IntegrationDeclarations)
{
    // The value tells enabled from disabled. Both databases exist in the manager, so the refusals
    // below come from this list and not from a failed load.
    const std::unordered_map<std::string, bool> declared {{"hosts", true}, {"bits", false}};
    const std::unordered_map<std::string, bool> other {{"other", true}};
    const auto notDeclared = std::string("KVDB 'hosts' is not declared in the integration. Add it to the "
                                         "integration's KVDB list before using it.");
    const auto disabled = std::string("KVDB 'bits' is disabled in the integration. Enable it to use this helper.");
    const std::pair<std::string, TransformBuilder> builders[] = {
        {"kvdb_lookup", getOpBuilderKVDBGet(m_kvdb.manager)},
        {"kvdb_lookup_append", getOpBuilderKVDBGetArray(m_kvdb.manager)},
    };
    for (const auto& [name, builder] : builders)
    {
        SCOPED_TRACE(name);
        // The second argument differs by helper: a lookup wants one key, the append an array of
        // keys. An unsuitable one could give an error other than the one looked for.
        const OpArgs hosts {text("hosts"), name == "kvdb_lookup" ? text("k1") : val("[]")};
        const OpArgs bits {text("bits"), name == "kvdb_lookup" ? text("k1") : val("[]")};
        // Allowing missing dependencies doesn't loosen the declarations: an undeclared or disabled
        // database is refused with the flag on and off.
        for (const bool allowMissing : {false, true})
        {
            EXPECT_EQ(refusal(builder, "_t", hosts, "decoder/test/0", other, allowMissing), notDeclared);
            EXPECT_EQ(refusal(builder, "_t", bits, "decoder/test/0", declared, allowMissing), disabled);
            EXPECT_EQ(refusal(builder, "_t", hosts, "decoder/test/0", declared, allowMissing), "<built>");
        }
    }
    const auto bitmask = getOpBuilderHelperKVDBDecodeBitmask(m_kvdb.manager);
    EXPECT_EQ(refusal(bitmask, "_t", {text("bits"), text("perm"), ref("mask")}, "decoder/test/0", declared), disabled);
    EXPECT_EQ(refusal(bitmask, "_t", {text("bits"), text("perm"), ref("mask")}, "decoder/test/0", declared, true),
              disabled);
}

TEST_F(KvdbHelpers, MissingDependenciesSkipTheDatabase)
{
    // The counter is compared again at the end, after every helper was built and run, to show that
    // none of them reached the manager.
    const auto before = m_kvdb.manager->calls.load();
    for (const bool trace : {true, false})
    {
        auto ctx = m_kvdb.context(trace);
        ctx->setAllowMissingDependencies(true);
        ctx->context().opName = "op";
        const auto event = std::make_shared<json::Json>(R"~({"host": 1})~");
        // An untraced context must give no trace at all, not an empty text.
        const auto expected = [&](const char* text) { return trace ? std::optional<std::string>(text) : std::nullopt; };

        for (const auto& factory : {getOpBuilderKVDBGet, getOpBuilderKVDBGetMerge})
        {
            // The database doesn't exist, yet build and run both succeed. The merge succeeds too,
            // although the event has no _t, which would otherwise be a failure.
            const auto result = factory(m_kvdb.manager)(Reference("_t"), {text("missing"), text("k")}, ctx)(event);
            EXPECT_TRUE(result.success());
            EXPECT_EQ(result.trace(), expected("op -> Skipped KVDB resolution (allowMissingDependencies)"));
        }
        const auto append = getOpBuilderKVDBGetArray(m_kvdb.manager)(Reference("_t"), {text("missing"), val("[]")}, ctx);
        EXPECT_EQ(append(event).trace(), expected("op -> Skipped KVDB resolution (allowMissingDependencies)"));
        // The bit map is normally loaded during the build, so that step is what gets skipped here,
        // and the trace says so.
        const auto bitmask = getOpBuilderHelperKVDBDecodeBitmask(m_kvdb.manager)(
            Reference("_t"), {text("missing"), text("m"), ref("mask")}, ctx);
        EXPECT_EQ(bitmask(event).trace(), expected("op -> Skipped KVDB map build (allowMissingDependencies)"));
        // A skipped filter passes whether it tests presence or absence, so a missing database
        // doesn't reject events.
        for (const auto& factory : {getOpBuilderKVDBMatch, getOpBuilderKVDBNotMatch})
        {
            const auto result = factory(m_kvdb.manager)(Reference("host"), {text("missing")}, ctx)(event);
            EXPECT_TRUE(result.success());
            EXPECT_TRUE(result.payload());
            EXPECT_EQ(result.trace(), expected("op -> Skipped KVDB resolution (allowMissingDependencies)"));
        }
        // All operations of this pass shared one event, so a write by any of them would show here.
        EXPECT_EQ(event->str(), R"~({"host":1})~");
    }
    EXPECT_EQ(m_kvdb.manager->calls.load(), before);
}

TEST(KvdbBitLookup, PositionsWithoutEntryGiveNothing)
{
    // 0 and 63 are the first and last of the 64 positions, so both ends of the table are covered.
    const auto lookup = getFnSearchMap(json::Json(R"~({"0": true, "63": false})~"));
    // Must stop the test on null, because the next line dereferences the result.
    ASSERT_NE(lookup(0), nullptr);
    EXPECT_EQ(lookup(0)->str(), "true");
    EXPECT_EQ(lookup(63)->str(), "false");
    // A gap inside the range and a position past its end both give null, so callers need no range
    // check of their own.
    EXPECT_EQ(lookup(1), nullptr);
    EXPECT_EQ(lookup(64), nullptr);
}

TEST(LookupRegistration, EveryHelperHasItsKindAndToken)
{
    builder::RegistryType registry;
    // Null dependencies are enough because registering only stores the builders. A change that
    // used the manager at this point would break the test.
    builder::builders::registerLookupHelpers(registry, nullptr, nullptr);
    const struct
    {
        const char* name;
        // Index of the alternative the builder variant holds. Reordering the variant's types would
        // change these numbers.
        std::size_t kind;
        bool objectToken;
    } helpers[] = {
        {"kvdb_lookup", 1, false},
        {"kvdb_lookup_merge", 1, true},
        {"in_kvdb", 2, false},
        {"not_in_kvdb", 2, false},
        {"kvdb_lookup_append", 1, false},
        {"kvdb_decode_bitmask", 1, false},
        {"geoip", 0, true},
        {"asn", 0, true},
    };
    for (const auto& h : helpers)
    {
        const auto found = registry.get<OpEntry>(h.name);
        // ASSERT rather than EXPECT: std::get on the next line throws if the helper isn't
        // registered.
        ASSERT_TRUE(std::holds_alternative<OpEntry>(found)) << h.name;
        const auto& [token, builder] = std::get<OpEntry>(found);
        EXPECT_EQ(builder.index(), h.kind) << h.name;
        // The token variant must hold a plain token, not another alternative, or std::get throws.
        // The token may still be null, which is what objectToken false stands for.
        const auto& fixed = std::get<schemf::Token>(token);
        EXPECT_EQ(fixed != nullptr, h.objectToken) << h.name;
        if (fixed)
        {
            EXPECT_TRUE(fixed->isSType()) << h.name;
        }
    }
}

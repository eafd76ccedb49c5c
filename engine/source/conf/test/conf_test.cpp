// Tests of the option registry: environment, file and default precedence, load-time type
// and range errors, and refused registrations.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <conf/conf.hpp>

#include "confFixture.hpp"

using conf::Conf;
using conf::FileValues;
using conf::OptionList;
using conf::Range;
using conf::ValueSource;
using conf::test::EnvGuard;
using conf::test::makeConf;

namespace
{
// The expected messages below spell out both names, so a change here has to be made in those texts
// as well.
constexpr const char* kKey = "verdictd.test_number";
constexpr const char* kVar = "KELTO_TEST_NUMBER";

// Turns the outcome of a call into text, so that one comparison checks both the exception type and
// its message. Classes derived from Error match too, while an unrelated type gives "<other
// error>": a runtime_error seen through errorOf<std::logic_error> never shows its own message.
template<typename Error>
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Error& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "<other error>";
    }
    return "<no error>";
}

// No value means a map without the key, which differs from a key that holds empty text.
FileValues fileWith(const std::optional<std::string>& value)
{
    return value ? FileValues {{kKey, *value}} : FileValues {};
}
} // namespace

TEST(ConfPrecedence, EnvironmentThenFileThenDefaultSkippingValuesThatDoNotConvert)
{
    struct Case
    {
        std::optional<std::string> env;
        std::optional<std::string> file;
        int value;
        ValueSource source;
    };
    // Each row falls through until something converts. An empty variable is no number, so the
    // file's 7 is used; with "nine" and "seven" both sources fail and the registered 5 remains.
    const std::vector<Case> cases {
        {std::nullopt, std::nullopt, 5, ValueSource::DEFAULT},
        {std::nullopt, "7", 7, ValueSource::OPTIONS_FILE},
        {"9", std::nullopt, 9, ValueSource::ENVIRONMENT},
        {"9", "7", 9, ValueSource::ENVIRONMENT},
        {"", "7", 7, ValueSource::OPTIONS_FILE},
        {"nine", "7", 7, ValueSource::OPTIONS_FILE},
        {"nine", "seven", 5, ValueSource::DEFAULT},
        {std::nullopt, "seven", 5, ValueSource::DEFAULT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.file.value_or("<none>"));
        EnvGuard env;
        // Clears a value inherited from the shell before load() can see it. The guard has noted
        // the old value and restores it when the row ends.
        env.unset(kVar);
        auto conf = makeConf(fileWith(c.file));
        conf.addUnit<int>(kKey, kVar, 5);
        // A value that does not convert fails the load but keeps the file read.
        try
        {
            conf.load();
        }
        catch (const std::runtime_error&)
        {
        }
        // The variable is set only after load(), which would otherwise refuse "nine". It also
        // shows that resolve reads the environment at the time of the call and not from a copy
        // made by load().
        if (c.env)
        {
            env.set(kVar, *c.env);
        }
        const auto [value, source] = conf.resolve<int>(kKey);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(source, c.source);
        // get has to return the same value as resolve, which adds the source.
        EXPECT_EQ(conf.get<int>(kKey), c.value);
    }
}

TEST(ConfPrecedence, ReadBeforeLoadSeesNoFileValues)
{
    // Handing over the loader reads nothing yet. The same key gives the default 5 before load()
    // and the file's 7 after it.
    auto conf = makeConf(fileWith("7"));
    conf.addUnit<int>(kKey, kVar, 5);
    EXPECT_EQ(conf.resolve<int>(kKey), std::make_pair(5, ValueSource::DEFAULT));
    conf.load();
    EXPECT_EQ(conf.resolve<int>(kKey), std::make_pair(7, ValueSource::OPTIONS_FILE));
}

TEST(ConfPrecedence, StandaloneModeNeverReadsTheFile)
{
    // The text would fail the type check if it were ever read, so a load() that passes is a first
    // sign that the file was left alone. Keeping the shared pointer lets the test read the
    // loader's call counter afterwards.
    auto loader = std::make_shared<conf::test::StaticLoader>(fileWith("not a number"));
    Conf conf(loader, {true, "/h"});
    conf.addUnit<int>(kKey, kVar, 5);
    conf.load();
    EXPECT_EQ(loader->calls, 0);
    EXPECT_EQ(conf.resolve<int>(kKey), std::make_pair(5, ValueSource::DEFAULT));
}

// The same list text gives different results by source: " a , b " from the file becomes "a" and
// "b", but from the environment the blanks stay and the items are " a " and " b ". Text options
// keep their blanks from the file too, and booleans are accepted in other letter cases, as TRUE
// and False show.
TEST(ConfPrecedence, EveryTypeReadsFromEachSource)
{
    EnvGuard env;
    auto conf = makeConf({{"verdictd.t_list", " a , b "}, {"verdictd.t_bool", "TRUE"}, {"verdictd.t_text", " x "}});
    conf.addUnit<OptionList>("verdictd.t_list", "KELTO_T_LIST", {"d"});
    conf.addUnit<bool>("verdictd.t_bool", "KELTO_T_BOOL", false);
    conf.addUnit<std::string>("verdictd.t_text", "KELTO_T_TEXT", "");
    // This key is not among the file values, so after load() it still resolves to its default of
    // -1.
    conf.addUnit<int64_t>("verdictd.t_long", "KELTO_T_LONG", -1);
    conf.load();
    EXPECT_EQ(conf.get<OptionList>("verdictd.t_list"), (OptionList {"a", "b"}));
    EXPECT_TRUE(conf.get<bool>("verdictd.t_bool"));
    EXPECT_EQ(conf.get<std::string>("verdictd.t_text"), " x ");
    EXPECT_EQ(conf.resolve<int64_t>("verdictd.t_long"), std::make_pair(int64_t {-1}, ValueSource::DEFAULT));

    env.set("KELTO_T_LIST", " a , b ");
    env.set("KELTO_T_BOOL", "False");
    // -9000000000 does not fit in 32 bits, so the check below fails if the text is ever parsed as
    // an int.
    env.set("KELTO_T_LONG", "-9000000000");
    EXPECT_EQ(conf.resolve<OptionList>("verdictd.t_list"),
              std::make_pair(OptionList {" a ", " b "}, ValueSource::ENVIRONMENT));
    EXPECT_FALSE(conf.get<bool>("verdictd.t_bool"));
    EXPECT_EQ(conf.get<int64_t>("verdictd.t_long"), -9000000000);
}

// The two mistakes have different exception types: an unknown key is a runtime_error, a read with
// the wrong type a logic_error. For the second only the start of the message is searched. If
// another type were thrown, errorOf would return "<other error>", the search would find nothing
// and the test would fail.
TEST(ConfRead, UnknownKeyAndWrongTypeAreErrors)
{
    auto conf = makeConf();
    conf.addUnit<int>(kKey, kVar, 5);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.get<int>("verdictd.nothing"); }),
              "The key 'verdictd.nothing' is not found in the configuration options.");
    EXPECT_NE(errorOf<std::logic_error>([&] { conf.get<std::string>(kKey); })
                  .find("Cannot cast the unit config to '"),
              std::string::npos);
}

TEST(ConfLoad, TypeErrorsNameTheSourceTheValueAndTheExpectation)
{
    struct Case
    {
        std::optional<std::string> env;
        std::optional<std::string> file;
        std::string message;
    };
    const std::string prefix = "Invalid value for key 'verdictd.test_number' from the ";
    const std::string expect = "Expected an integer from -2147483648 to 2147483647.";
    // The first row is one above the largest int. A leading blank and hexadecimal notation are
    // refused as well, so the whole text must be a plain decimal number. The last row puts the two
    // limits of int in the two sources, and both pass.
    const std::vector<Case> cases {
        {"2147483648", std::nullopt,
         prefix + "environment variable 'KELTO_TEST_NUMBER': '2147483648'. " + expect},
        {" 1", std::nullopt, prefix + "environment variable 'KELTO_TEST_NUMBER': ' 1'. " + expect},
        {std::nullopt, "0x1F", prefix + "internal options file: '0x1F'. " + expect},
        // The file is checked although the variable would win.
        {"3", "three", prefix + "internal options file: 'three'. " + expect},
        {"2147483647", "-2147483648", "<no error>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        EnvGuard env;
        env.unset(kVar);
        // Here the variable is set before load(), unlike in the precedence test, because the check
        // made by load() is what is being tested.
        if (c.env)
        {
            env.set(kVar, *c.env);
        }
        auto conf = makeConf(fileWith(c.file));
        conf.addUnit<int>(kKey, kVar, 5);
        EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.load(); }), c.message);
    }
}

TEST(ConfLoad, RangeErrorsNameTheSourceAndTheBounds)
{
    EnvGuard env;
    // Without the variable the first block is decided by the file. The later blocks set it again,
    // and the one guard restores the original value at the end.
    env.unset(kVar);
    {
        auto conf = makeConf(fileWith("11"));
        conf.addUnit<int>(kKey, kVar, 0, Range {-1, 10});
        EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.load(); }),
                  "Invalid value for key 'verdictd.test_number' from the internal options file: '11'. Allowed "
                  "range: -1 to 10.");
    }
    {
        // The variable wins with -2, one below the lower bound. The file's 3 lies within the range
        // but does not help, since only the winning value is measured.
        env.set(kVar, "-2");
        auto conf = makeConf(fileWith("3"));
        conf.addUnit<int>(kKey, kVar, 0, Range {-1, 10});
        EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.load(); }),
                  "Invalid value for key 'verdictd.test_number' from the environment variable 'KELTO_TEST_NUMBER': "
                  "'-2'. Allowed range: -1 to 10.");
    }
    {
        // The largest uint64_t is compared as unsigned with the upper bound. The message must
        // print it in full and not as -1, which the same bits would mean in a signed type.
        env.set(kVar, "18446744073709551615");
        auto conf = makeConf();
        conf.addUnit<uint64_t>(kKey, kVar, 0, Range {0, INT64_MAX});
        EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.load(); }),
                  "Invalid value for key 'verdictd.test_number' from the environment variable 'KELTO_TEST_NUMBER': "
                  "'18446744073709551615'. Allowed range: 0 to 9223372036854775807.");
    }
}

// The first option has a range error, 99 against 1 to 10, and the second a type error. The message
// names the second although it was registered later, so all types are checked before any range.
TEST(ConfLoad, TypeErrorsComeBeforeRangeErrors)
{
    auto conf = makeConf({{"verdictd.early", "99"}, {"verdictd.late", "maybe"}});
    conf.addUnit<int>("verdictd.early", "KELTO_EARLY", 1, Range {1, 10});
    conf.addUnit<bool>("verdictd.late", "KELTO_LATE", false);
    EXPECT_EQ(errorOf<std::runtime_error>([&] { conf.load(); }),
              "Invalid value for key 'verdictd.late' from the internal options file: 'maybe'. Expected 'true' or "
              "'false'.");
}

// A failed load() still counts as loaded: the second call is refused with a logic_error and not
// tried again, and no unit can be added any more. Recovering from a bad value takes a new Conf.
TEST(ConfLoad, LoadsOnceEvenAfterAFailure)
{
    auto conf = makeConf(fileWith("bad"));
    conf.addUnit<int>(kKey, kVar, 5);
    EXPECT_NE(errorOf<std::runtime_error>([&] { conf.load(); }), "<no error>");
    EXPECT_EQ(errorOf<std::logic_error>([&] { conf.load(); }), "The configuration is already loaded.");
    EXPECT_EQ(errorOf<std::logic_error>([&] { conf.addUnit<int>("verdictd.other", "KELTO_OTHER", 1); }),
              "Cannot add new configuration unit after loading the configuration.");
}

// Each pair holds the unread option and the closest known name, in key order. "verdictd.debug" is
// not reported although this Conf registers no units, so the known names do not come from its
// units alone. "verdictd.zzzz" resembles nothing closely enough and gets an empty suggestion.
TEST(ConfLoad, OptionsOfTheFileThatNoUnitReadsAreNamedWithTheMostAlike)
{
    auto conf = makeConf(FileValues {{"verdictd.indexer_flush_intervall", "5"},
                                     {"verdictd.debug", "0"},
                                     {"verdictd.zzzz", "1"},
                                     {"verdictd.degub", "1"}});
    conf.load();
    EXPECT_EQ(conf.unknownOptions(),
              (std::vector<std::pair<std::string, std::string>> {
                  {"verdictd.degub", "verdictd.debug"},
                  {"verdictd.indexer_flush_intervall", "verdictd.indexer_flush_interval"},
                  {"verdictd.zzzz", ""}}));
}

TEST(ConfRegistration, RefusedRegistrationsChangeNothing)
{
    struct Case
    {
        std::function<void(Conf&)> add;
        std::string message;
    };
    // Rows that expect "<no error>" mark the limits of the rules: variable names that differ only
    // in letter case are distinct, a default may equal the lower bound, and a range of 7 to 7
    // holds one value and is not empty.
    const std::vector<Case> cases {
        {[](Conf& c) { c.addUnit<int>("", "KELTO_NEW", 1); }, "The key cannot be empty."},
        {[](Conf& c) { c.addUnit<int>(kKey, "KELTO_NEW", 1); }, "The key 'verdictd.test_number' is already registered."},
        {[](Conf& c) { c.addUnit<bool>("verdictd.new", kVar, true); },
         "The environment variable 'KELTO_TEST_NUMBER' is already registered."},
        {[](Conf& c) { c.addUnit<bool>("verdictd.new", "KELTO_test_number", true); }, "<no error>"},
        {[](Conf& c) { c.addUnit<std::string>("verdictd.new", "", ""); },
         "The environment variable name cannot be empty."},
        {[](Conf& c) { c.addUnit<int>("verdictd.new", "KELTO_NEW", 0, Range {5, 4}); },
         "The range of the key 'verdictd.new' is empty."},
        {[](Conf& c) { c.addUnit<uint64_t>("verdictd.new", "KELTO_NEW", 0, Range {-1, 10}); },
         "The range of the unsigned key 'verdictd.new' cannot be negative."},
        {[](Conf& c) { c.addUnit<int>("verdictd.new", "KELTO_NEW", 11, Range {5, 10}); },
         "The default value of the key 'verdictd.new' is outside its range."},
        {[](Conf& c) { c.addUnit<uint64_t>("verdictd.new", "KELTO_NEW", 4, Range {5, 10}); },
         "The default value of the key 'verdictd.new' is outside its range."},
        // A range check comes before the key check.
        {[](Conf& c) { c.addUnit<int>(kKey, "KELTO_NEW", 0, Range {1, 0}); },
         "The range of the key 'verdictd.test_number' is empty."},
        {[](Conf& c) { c.addUnit<int>("verdictd.new", "KELTO_NEW", -1, Range {-1, 10}); }, "<no error>"},
        {[](Conf& c) { c.addUnit<uint64_t>("verdictd.new", "KELTO_NEW", 7, Range {7, 7}); }, "<no error>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Every row starts from a fresh registry with one unit, so kKey and kVar are taken and a
        // row cannot affect the next.
        auto conf = makeConf();
        conf.addUnit<int>(kKey, kVar, 5);
        const auto message = errorOf<std::exception>([&] { c.add(conf); });
        EXPECT_EQ(message, c.message);
        // Only the "not found" message means that the key is absent. If the key was added as an
        // int, get<bool> throws a logic_error and errorOf gives "<other error>", which rightly
        // counts as registered here.
        const bool registered = errorOf<std::runtime_error>([&] { conf.get<bool>("verdictd.new"); })
                                != "The key 'verdictd.new' is not found in the configuration options.";
        EXPECT_EQ(registered, message == "<no error>");
        // A refused duplicate must not have replaced the first unit, so its default of 5 is still
        // returned, and load() must still work afterwards.
        EXPECT_EQ(conf.get<int>(kKey), 5);
        EXPECT_NO_THROW(conf.load());
    }
}

TEST(ConfRegistration, NullLoaderIsRefused)
{
    // The constructor itself throws, so no Conf without a loader can exist. Asking for
    // invalid_argument and not for its base class makes the check strict about the type.
    EXPECT_EQ(errorOf<std::invalid_argument>([] { Conf conf(nullptr, {false, "/h"}); }),
              "The file loader cannot be null.");
}

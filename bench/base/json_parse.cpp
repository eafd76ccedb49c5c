// Parse and serialise throughput of json::Json against bare RapidJSON on the
// same corpus of event documents (a few hundred bytes to a few kilobytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <base/json.hpp>

namespace
{
// The index varies the text through several remainders, so documents differ but stay the same on
// every run. For i = 10 the agent id is 110, the name web-3 and the address 10.0.10.4.
std::string syslogEvent(int i)
{
    return R"~({"agent":{"id":")~" + std::to_string(100 + i % 50) + R"~(","name":"web-)~" + std::to_string(i % 7)
           + R"~(","ip":"10.0.)~" + std::to_string(i % 255) + R"~(.4"},"event":{"original":"Jan 12 10:0)~"
           + std::to_string(i % 10)
           + R"~(:01 web sshd[2211]: Failed password for invalid user admin from 203.0.113.)~" + std::to_string(i % 255)
           + R"~( port 52144 ssh2","module":"sshd","kind":"event","category":["authentication"],"outcome":"failure"},)~"
             R"~("source":{"ip":"203.0.113.9","port":52144},"user":{"name":"admin"},"@timestamp":"2024-01-12T10:00:01.123Z"})~";
}

// The raw literals pass \r\n and \t on as JSON escapes, so parsing has to decode them and
// serialising has to write them again. The document also mixes integers with the doubles 0.75 and
// 1.5e-3. For i = 5 the record id is 881005 and the workstation WS-5.
std::string windowsEvent(int i)
{
    std::string doc = R"~({"agent":{"id":"0)~" + std::to_string(i % 90) + R"~(","name":"dc-01","version":"v5.0.0",)~"
                      R"~("groups":["default","windows","domain-controllers"]},"data":{"win":{"system":{)~"
                      R"~("providerName":"Microsoft-Windows-Security-Auditing","eventID":"4625","level":"0",)~"
                      R"~("task":"12544","keywords":"0x8010000000000000","systemTime":"2024-01-12T10:00:01.5Z",)~"
                      R"~("eventRecordID":")~"
                      + std::to_string(881000 + i)
                      + R"~(","channel":"Security","computer":"dc-01.example.local","severityValue":"AUDIT_FAILURE",)~"
                        R"~("message":"An account failed to log on.\r\n\r\nSubject:\r\n\tSecurity ID:\t\tS-1-0-0\r\n"},)~"
                        R"~("eventdata":{"subjectUserSid":"S-1-0-0","targetUserName":"svc_backup","targetDomainName":"EXAMPLE",)~"
                        R"~("status":"0xc000006d","failureReason":"%%2313","subStatus":"0xc000006a","logonType":"3",)~"
                        R"~("logonProcessName":"NtLmSsp","authenticationPackageName":"NTLM","workstationName":"WS-)~"
                      + std::to_string(i % 300)
                      + R"~(","ipAddress":"198.51.100.23","ipPort":"0"}}},"rule":{"level":5,"id":"60122",)~"
                        R"~("mitre":{"id":["T1078","T1110"],"tactic":["Defense Evasion","Credential Access"]},)~"
                        R"~("groups":["windows","authentication_failed"],"firedtimes":)~"
                      + std::to_string(i) + R"~(},"location":"EventChannel","score":0.75,"ratio":1.5e-3})~";
    return doc;
}

// Builds the largest documents of the corpus, with an array of 20 objects. For i = 10 and p = 2
// the version is 1.3.3-2ubuntu1 (2 + 10 % 9 = 3), the size 30720 and the ids [2,6].
std::string inventoryEvent(int i)
{
    std::string doc = R"~({"agent":{"id":")~" + std::to_string(i % 1000) + R"~("},"packages":[)~";
    for (int p = 0; p < 20; ++p)
    {
        // The comma goes before every package but the first, since a trailing comma would make the
        // array invalid JSON.
        if (p > 0)
        {
            doc += ",";
        }
        doc += R"~({"name":"lib-package-)~" + std::to_string(p) + R"~(","version":"1.)~" + std::to_string(p + i % 9)
               + R"~(.3-2ubuntu1","architecture":"amd64","size":)~" + std::to_string(10240 * (p + 1))
               + R"~(,"installed":true,"vendor":"Ubuntu Developers <ubuntu-devel-discuss@lists.ubuntu.com>",)~"
                 R"~("description":"shared library for \"package\" number )~"
               + std::to_string(p) + R"~(","ids":[)~" + std::to_string(p) + "," + std::to_string(p * 3) + "]}";
    }
    // The text holds a closing parenthesis followed by a quote, after "Jellyfish", which would end
    // a plain raw string; the ~ delimiter prevents that.
    doc += R"~(],"host":{"os":{"name":"Ubuntu","version":"22.04.3 LTS (Jammy Jellyfish)","kernel":"5.15.0-91-generic"}}})~";
    return doc;
}

// Builds 64 documents of each kind, 192 in all, on the first call and keeps them for the life of
// the process. The returned reference therefore stays valid, and every benchmark reads the same
// text in the same interleaved order.
const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> documents = []
    {
        std::vector<std::string> docs;
        for (int i = 0; i < 64; ++i)
        {
            docs.push_back(syslogEvent(i));
            docs.push_back(windowsEvent(i));
            docs.push_back(inventoryEvent(i));
        }
        return docs;
    }();
    return documents;
}

// Sums the length of the source text. The serialise and copy benchmarks use this figure too, so
// their rates are per byte of input text and can be set beside the parse rates, but they don't
// measure bytes written.
size_t corpusBytes()
{
    size_t bytes = 0;
    for (const auto& doc : corpus())
    {
        bytes += doc.size();
    }
    return bytes;
}

using AsciiWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;

// One iteration is a pass over the whole corpus. Each document is destroyed before the next is
// parsed, so the time includes freeing it.
void BM_ParseJson(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (const auto& text : corpus())
        {
            json::Json doc(std::string_view {text});
            benchmark::DoNotOptimize(doc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_ParseJson);

void BM_ParseJsonArena(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (const auto& text : corpus())
        {
            // Apart from this two-argument constructor the loop matches BM_ParseJson, so a
            // difference between the two results comes from how the document is constructed.
            json::Json doc(text, 0);
            benchmark::DoNotOptimize(doc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_ParseJsonArena);

void BM_ParseRapidJson(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (const auto& text : corpus())
        {
            rapidjson::Document doc;
            // Parses from a pointer and a length into the document's own storage, leaving the
            // shared corpus text untouched. In-situ parsing would overwrite it and spoil later
            // passes.
            doc.Parse<rapidjson::kParseNoFlags>(text.data(), text.size());
            benchmark::DoNotOptimize(doc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_ParseRapidJson);

void BM_SerializeJson(benchmark::State& state)
{
    // Parsing happens before the timed loop, so only str() and the release of its result are
    // measured.
    std::vector<json::Json> docs;
    for (const auto& text : corpus())
    {
        docs.emplace_back(std::string_view {text});
    }
    for (auto _ : state)
    {
        for (const auto& doc : docs)
        {
            auto text = doc.str();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_SerializeJson);

void BM_SerializeRapidJson(benchmark::State& state)
{
    // The vector gets its full size first because a RapidJSON document can't be copied; each one
    // is then parsed in place, paired with its text by index.
    std::vector<rapidjson::Document> docs(corpus().size());
    for (size_t i = 0; i < docs.size(); ++i)
    {
        docs[i].Parse<rapidjson::kParseNoFlags>(corpus()[i].data(), corpus()[i].size());
    }
    for (auto _ : state)
    {
        for (const auto& doc : docs)
        {
            // A new buffer for each document keeps outputs apart, since a writer appends to what
            // the buffer already holds. Its allocation is part of the measured time.
            rapidjson::StringBuffer buffer;
            AsciiWriter writer(buffer);
            doc.Accept(writer);
            // The copy makes this loop end with an owned string, as BM_SerializeJson does, so both
            // pay for producing one.
            std::string text(buffer.GetString(), buffer.GetSize());
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_SerializeRapidJson);

void BM_CopyCompactJson(benchmark::State& state)
{
    std::vector<json::Json> docs;
    for (const auto& text : corpus())
    {
        docs.emplace_back(std::string_view {text});
    }
    for (auto _ : state)
    {
        for (const auto& doc : docs)
        {
            // The sources are parsed once above and only read here, so each pass copies the same
            // documents; destroying the copy is timed as well.
            auto copy = json::Json::copyCompact(doc);
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpusBytes()));
}
BENCHMARK(BM_CopyCompactJson);
} // namespace

BENCHMARK_MAIN();

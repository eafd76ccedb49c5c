// The metrics document: every metric of a registry as JSON, names sorted, values by kind,
// histogram summaries, a time stamp.
#include <metrics/dumpJson.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kelto::metrics
{
namespace
{
// Turns a metrics registry into one JSON string. dumpJson picks a compact or an indenting
// RapidJSON writer over a memory buffer, and the templates run the same steps through either.
// writeDocument sorts the registry's names, looks each one up again and hands the metrics still
// present to writeMetric. There the interface a metric implements decides how its value is
// written, and floating-point readings go through formatDouble. This code takes no lock across the
// document, so values of different metrics may stem from slightly different moments.
std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm calendar {};
    gmtime_r(&now, &calendar);
    char text[32];
    const auto length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return std::string(text, length);
}

// The layout of RapidJSON's number writer (integral values keep ".0", plain notation for
// magnitudes from 1e-6 to below 1e21), over the shortest round-trip digits, which its own
// digit generation does not always find.
std::string formatDouble(double value)
{
    std::string text;
    // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 comes out
    // as "-0.0". The value must be finite, because the code below relies on finding an 'e';
    // writeMetric checks that first.
    if (std::signbit(value))
    {
        text.push_back('-');
        value = -value;
    }
    if (value == 0.0)
    {
        return text + "0.0";
    }

    char scientific[40];
    // Without a precision, to_chars gives the shortest digits that read back to the same double:
    // 1234.5 becomes "1.2345e+03", hence digits "12345" and exponent 3.
    const auto end = std::to_chars(scientific, scientific + sizeof(scientific), value, std::chars_format::scientific).ptr;
    const char* e = std::find(scientific, end, 'e');
    std::string digits(static_cast<const char*>(scientific), e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is skipped.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);

    const int length = static_cast<int>(digits.size());
    // kk is the position of the decimal point relative to the digits, and k the number of zeros to
    // append when not negative. For 1500 the digits are "15", kk is 4 and k is 2, giving "1500.0".
    const int kk = exponent + 1; // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    if (k >= 0 && kk <= 21)
    {
        return text + digits + std::string(static_cast<size_t>(k), '0') + ".0";
    }
    // The point falls inside the digits: 1234.5 has kk 4 and splits into "1234" and "5".
    if (kk > 0 && kk <= 21)
    {
        return text + digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
    }
    // Small values get -kk zeros after the point: 0.00012 has digits "12" and kk -3, giving
    // "0.00012". At 1e-7 kk is -6 and the exponent form below takes over.
    if (kk > -6 && kk <= 0)
    {
        return text + "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
    }
    text.push_back(digits[0]);
    if (length > 1)
    {
        text.append(".").append(digits, 1);
    }
    return text + "e" + std::to_string(kk - 1);
}

const char* typeWord(MetricType type)
{
    switch (type)
    {
        case MetricType::Counter: return "counter";
        case MetricType::GaugeInt: return "gauge_int";
        case MetricType::Pull: return "pull";
        case MetricType::Histogram: return "histogram";
    }
    return "unknown";
}

template<typename Writer>
void writeString(Writer& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// A template because RapidJSON's writers have no virtual methods; through a plain Writer reference
// the indentation would be lost.
template<typename Writer>
void writeMetric(Writer& writer, const IMetric& metric, const IManager::Metadata& metadata)
{
    writer.StartObject();
    writer.Key("name");
    writeString(writer, metric.name());
    writer.Key("type");
    writer.String(typeWord(metric.type()));
    writer.Key("enabled");
    writer.Bool(metric.isEnabled());

    writer.Key("value");
    const IHistogram* histogram = nullptr;
    HistogramSnapshot snap;
    if (const auto* counter = dynamic_cast<const ICounter*>(&metric))
    {
        writer.Uint64(counter->get());
    }
    else if (const auto* gauge = dynamic_cast<const IGaugeInt*>(&metric))
    {
        writer.Int64(gauge->get());
    }
    else if ((histogram = dynamic_cast<const IHistogram*>(&metric)) != nullptr)
    {
        // One snapshot serves both the value here and the summary below, so the two counts agree
        // even while the histogram is being updated.
        snap = histogram->snapshot();
        writer.Uint64(snap.count);
    }
    else
    {
        const double value = metric.value();
        // JSON has no NaN or infinity.
        if (std::isfinite(value))
        {
            const auto number = formatDouble(value);
            // RawValue copies the text unescaped and unchecked, so it must already be a valid JSON
            // number.
            writer.RawValue(number.data(), number.size(), rapidjson::kNumberType);
        }
        else
        {
            writer.Null();
        }
    }

    if (!metadata.description.empty())
    {
        writer.Key("description");
        writeString(writer, metadata.description);
    }
    if (!metadata.unit.empty())
    {
        writer.Key("unit");
        writeString(writer, metadata.unit);
    }
    if (histogram != nullptr)
    {
        writer.Key("summary");
        writer.StartObject();
        const std::pair<const char*, uint64_t> fields[] = {{"count", snap.count},
                                                           {"sum", snap.sum},
                                                           {"min", snap.min},
                                                           {"max", snap.max},
                                                           {"p50", snap.p50},
                                                           {"p90", snap.p90},
                                                           {"p99", snap.p99}};
        for (const auto& [key, value] : fields)
        {
            writer.Key(key);
            writer.Uint64(value);
        }
        writer.EndObject();
    }
    writer.EndObject();
}

template<typename Writer>
void writeDocument(Writer& writer, const IManager& registry, const DumpOptions& options)
{
    writer.StartObject();
    writer.Key("name");
    writeString(writer, options.name);
    writer.Key("timestamp");
    writeString(writer, options.timestamp.empty() ? utcNow() : options.timestamp);
    writer.Key("metrics");
    writer.StartArray();

    auto names = registry.getAllNames();
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
    {
        // Gone since the listing when the registry was cleared meanwhile.
        const auto metric = registry.get(name);
        // The shared pointer keeps the metric alive while it is written, even if the registry is
        // cleared in between.
        if (metric)
        {
            writeMetric(writer, *metric, registry.getMetadata(name));
        }
    }
    writer.EndArray();
    writer.EndObject();
}
} // namespace

std::string dumpJson(const IManager& registry, const DumpOptions& options)
{
    rapidjson::StringBuffer buffer;
    if (options.pretty)
    {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writeDocument(writer, registry, options);
    }
    else
    {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writeDocument(writer, registry, options);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace kelto::metrics

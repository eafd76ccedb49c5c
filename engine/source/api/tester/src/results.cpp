// Test run results: waiting with a timeout, output and traces as a Struct, and the output's
// fields walked against the schema.
#include <api/tester/results.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include <api/proto/responses.hpp>
#include <api/proto/struct.hpp>
#include <base/json.hpp>
#include <schemf/ischema.hpp>

namespace api::tester::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::tester;
using Errors = std::vector<proto::Result::ValidationError>;

// Turns a pending test result into an answer: wait for it, build the message, validate the event,
// print the JSON. The validation walks the event recursively and carries two names for each value,
// the schema field and the path shown to the client. Failures are collected in one list and do not
// stop the walk of other branches, so a client sees them together.
constexpr auto NOT_SHOWN =
    "The output event cannot be shown in the response (it may nest deeper than the response format allows)";

// An empty expected or actual text is left unset in the message instead of being stored as an
// empty string.
void record(Errors& errors,
            const std::string& path,
            const char* kind,
            std::string_view expected = {},
            std::string_view actual = {})
{
    auto& error = errors.emplace_back();
    error.set_path(path);
    error.set_kind(kind);
    if (!expected.empty())
    {
        error.set_expected(std::string(expected));
    }
    if (!actual.empty())
    {
        error.set_actual(std::string(actual));
    }
}

// Records an invalid type when `value` does not fit the field; true when it fits.
bool fits(const schemf::IValidator& validator,
          const std::string& field,
          const std::string& path,
          const json::Json& value,
          Errors& errors)
{
    // Taken before the try so that both refusals below can name it.
    const auto* actual = json::typeToString(value.type());
    try
    {
        const DotPath dotted(field);
        if (std::holds_alternative<base::Error>(validator.validate(dotted, value)))
        {
            record(errors, path, "invalid_type", schemf::typeToStr(validator.getType(dotted)), actual);
            return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        // The expected type is left out, as asking for it may be what threw. getType is evaluated
        // before the record call above runs, so a throw there still leaves one error, not two.
        record(errors, path, "invalid_type", {}, actual);
        return false;
    }
}

// Joins fields and paths alike: "" and "a" give "a", "a[0]" and "b" give "a[0].b".
std::string member(const std::string& path, const std::string& name)
{
    return path.empty() ? name : path + "." + name;
}

// `field` leaves out array positions and `path` keeps them: in {"a": [{"b": 1}]} the number is
// checked as a.b and reported at a[0].b. An empty field means the root, which has no schema entry.
// `inArray` is true only for the direct elements of an array.
void walk(const json::Json& value,
          const std::string& field,
          const std::string& path,
          bool inArray,
          const schemf::IValidator& validator,
          Errors& errors)
{
    if (!field.empty())
    {
        // Comes before any type check. An unknown or temporary field is reported once and its
        // children are skipped, so one bad parent does not yield an error for each leaf.
        const auto standing = validator.validateTarget(DotPath(field));
        if (std::holds_alternative<base::Error>(standing))
        {
            record(errors, path, "unknown_field");
            return;
        }
        if (std::get<schemf::TargetKind>(standing) == schemf::TargetKind::TEMPORARY_FIELD)
        {
            record(errors, path, "temporary_field_not_allowed");
            return;
        }
    }

    switch (value.type())
    {
        // Null is accepted for any field that passed the check above, whatever its type.
        case json::Json::Type::Null: return;
        case json::Json::Type::Object:
        {
            if (!field.empty())
            {
                if (!fits(validator, field, path, value, errors))
                {
                    return;
                }
                const auto type = validator.getType(DotPath(field));
                // These two types are judged as a whole by the call above; their members are not
                // looked up as fields.
                if (type == schemf::Type::FLAT_OBJECT || type == schemf::Type::GEO_POINT)
                {
                    return;
                }
            }
            const auto members = value.getObject().value();
            for (const auto& [name, child] : members)
            {
                walk(child, member(field, name), member(path, name), false, validator, errors);
            }
            return;
        }
        case json::Json::Type::Array:
        {
            if (!field.empty())
            {
                const auto type = validator.getType(DotPath(field));
                // Tested before the nesting rule: the array is validated as one value and its
                // elements are not walked.
                if (type == schemf::Type::GEO_POINT)
                {
                    fits(validator, field, path, value, errors);
                    return;
                }
                // An array directly inside another is refused: [[1]] under field a is reported at
                // a[0].
                if (inArray)
                {
                    record(errors, path, "invalid_type", schemf::typeToStr(type), "array");
                    return;
                }
            }
            const auto elements = value.getArray().value();
            for (std::size_t i = 0; i < elements.size(); ++i)
            {
                // Elements are checked against the array's own field, and only the path gains the
                // index. An empty array therefore passes.
                walk(elements[i], field, fmt::format("{}[{}]", path, i), true, validator, errors);
            }
            return;
        }
        default:
            if (!field.empty())
            {
                fits(validator, field, path, value, errors);
            }
            return;
    }
}
} // namespace

std::variant<::router::test::Output, std::string> awaitResult(std::future<TestResult>&& future, std::int64_t timeoutMs)
{
    constexpr auto TIMEOUT = "Timeout waiting for ingestTest";
    // A deferred future holds the tester's refusal at the call.
    auto state = future.wait_for(std::chrono::seconds(0));
    // A deferred or ready future does not report a timeout, so it skips this wait. With a timeout
    // of zero or less, the poll above is the only chance to be ready.
    if (state == std::future_status::timeout && timeoutMs > 0)
    {
        state = future.wait_for(std::chrono::milliseconds(timeoutMs));
    }
    if (state == std::future_status::timeout)
    {
        return std::string(TIMEOUT);
    }
    // For a deferred future this call runs the stored function on the current thread.
    auto result = future.get();
    if (auto* error = std::get_if<base::Error>(&result))
    {
        return std::move(error->message);
    }
    return std::move(std::get<::router::test::Output>(result));
}

// Without an event the output stays unset, but the traces are still copied in their order.
proto::Result buildResult(const ::router::test::Output& output)
{
    proto::Result result;
    if (output.event)
    {
        auto parsed = jsonToStruct(output.event->str());
        if (auto* error = std::get_if<base::Error>(&parsed))
        {
            throw std::runtime_error(fmt::format("{}: {}", NOT_SHOWN, error->message));
        }
        *result.mutable_output() = std::move(std::get<google::protobuf::Struct>(parsed));
    }
    for (const auto& trace : output.traces)
    {
        auto* assetTrace = result.add_asset_traces();
        assetTrace->set_asset(trace.asset);
        assetTrace->set_success(trace.success);
        for (const auto& line : trace.traces)
        {
            assetTrace->add_traces(line);
        }
    }
    return result;
}

proto::Result::Validation validateOutput(const json::Json& event, const schemf::IValidator& validator)
{
    Errors errors;
    walk(event, "", "", false, validator, errors);
    // Makes the answer independent of the order of members in the event. Paths compare as text, so
    // a[10] comes before a[2].
    std::sort(errors.begin(),
              errors.end(),
              [](const auto& a, const auto& b)
              { return a.path() != b.path() ? a.path() < b.path() : a.kind() < b.kind(); });
    proto::Result::Validation validation;
    validation.set_valid(errors.empty());
    for (auto& error : errors)
    {
        *validation.add_errors() = std::move(error);
    }
    return validation;
}

// Printing can fail even after buildResult succeeded, so the failure is turned into an answer here
// and callers can assign the response without a check.
httplib::Response resultResponse(const proto::RunPost_Response& response)
{
    auto printed = messageToJson(response);
    if (auto* error = std::get_if<base::Error>(&printed))
    {
        return badRequestResponse<proto::RunPost_Response>(fmt::format("{}: {}", NOT_SHOWN, error->message));
    }
    return detail::jsonAnswer(200, std::get<std::string>(printed));
}
} // namespace api::tester::handlers

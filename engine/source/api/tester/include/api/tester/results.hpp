// What the test run and the log test share: awaiting the result, building and validating
// the output, and the answer.
#pragma once
#include <cstdint>
#include <future>
#include <string>
#include <variant>

#include <httplib.h>

#include <router/testTypes.hpp>
#include <tester.pb.h>

namespace schemf
{
class IValidator;
} // namespace schemf

// What the test run and the log test share.
namespace api::tester::handlers
{
using TestResult = std::variant<::router::test::Output, base::Error>;

// The run's output, or the text to refuse it with: a result settled at the
// call is taken at once, any other is waited for at most `timeoutMs`.
std::variant<::router::test::Output, std::string> awaitResult(std::future<TestResult>&& future,
                                                             std::int64_t timeoutMs);

// Output event and traces; std::runtime_error when the event cannot become a Struct.
com::kelto::api::engine::tester::Result buildResult(const ::router::test::Output& output);

// The event's fields against the schema, errors sorted by path, then kind.
com::kelto::api::engine::tester::Result::Validation validateOutput(const json::Json& event,
                                                                   const schemf::IValidator& validator);

// 200 with the answer; 400 when it cannot be printed.
httplib::Response resultResponse(const com::kelto::api::engine::tester::RunPost_Response& response);
} // namespace api::tester::handlers

// AnswerSink, what a handler's responder answers into: a connection's strand and its answer.
#pragma once

#include <uds_http_server/httpTypes.hpp>

#include "runtime.hpp"

namespace kelto::uds_http
{

/// The side of a connection a responder reaches, from its strand only.
class AnswerSink
{
public:
    virtual ~AnswerSink() = default;

    virtual Strand& strand() = 0;
    /// Writes the response and closes the connection; later answers are dropped.
    virtual void respond(HttpResponse response) = 0;
    /// The responder went away without answering.
    virtual void onNoResponse() = 0;
};

} // namespace kelto::uds_http

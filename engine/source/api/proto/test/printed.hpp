// Helpers of the message tests: a message printed as parsed JSON, parsing, round trips.
#pragma once
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <api/proto/json.hpp>
#include <google/protobuf/util/message_differencer.h>

// The printed answer as parsed JSON, so member order does not matter.
inline nlohmann::json printed(const google::protobuf::Message& message)
{
    auto json = api::messageToJson(message);
    if (auto* error = std::get_if<base::Error>(&json))
    {
        ADD_FAILURE() << "print failed: " << error->message;
        return nullptr;
    }
    return nlohmann::json::parse(std::get<std::string>(json));
}

// Parses or fails the test with the parser's text.
template<typename Req>
Req parsed(const std::string& json)
{
    auto result = api::jsonToMessage<Req>(json);
    if (auto* error = std::get_if<base::Error>(&result))
    {
        ADD_FAILURE() << "parse failed: " << error->message;
        return Req {};
    }
    return std::get<Req>(result);
}

// Printing then parsing gives the message back.
template<typename M>
void expectRoundTrip(const M& message)
{
    auto json = api::messageToJson(message);
    ASSERT_TRUE(std::holds_alternative<std::string>(json));
    auto back = parsed<M>(std::get<std::string>(json));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, message)) << std::get<std::string>(json);
}

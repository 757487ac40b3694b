#include "lib/protocol.hpp"

#include <gtest/gtest.h>

namespace lumbrin::lib {
namespace {

TEST(Protocol, ReadsRequestsWithAndWithoutIdAndArguments) {
    struct Case {
        std::string_view message;
        nlohmann::json id;
        std::string cmd;
        std::string args_json;
    } cases[] = {
        {R"({"id":1,"cmd":"get_status","args":{}})", 1, "get_status", "{}"},
        {R"({"cmd":"get_status"})", nullptr, "get_status", "{}"},
        {R"({"id":"x","cmd":"play","args":null})", "x", "play", "{}"},
        {R"({"id":[1,2],"cmd":"redeem_invite","args":{"code":" AB-12 "}})",
         {1, 2},
         "redeem_invite",
         R"({"code":" AB-12 "})"},
        // The name is the router's to judge, whatever it is.
        {R"({"cmd":"Get-Status","unknown":true})", nullptr, "Get-Status", "{}"},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.message);
        ASSERT_TRUE(request.has_value()) << c.message << ": " << request.error().text;
        EXPECT_EQ(request->id, c.id) << c.message;
        EXPECT_EQ(request->cmd, c.cmd) << c.message;
        EXPECT_EQ(request->args_json, c.args_json) << c.message;
    }
}

TEST(Protocol, RefusesMalformedRequestsUnderTheirIdWhenTheyHaveOne) {
    struct Case {
        std::string_view message;
        nlohmann::json id;
        std::string text; // the whole text, or its start where the JSON reader adds detail
    } cases[] = {
        {"not json", nullptr, "the request is not JSON: "},
        {R"({"cmd":"get_status","cmd":"play"})", nullptr, "the request is not JSON: "},
        {"[]", nullptr, R"(a request is a JSON object {"id","cmd","args"})"},
        {"\"get_status\"", nullptr, R"(a request is a JSON object {"id","cmd","args"})"},
        {"{}", nullptr, R"(the request has no "cmd" string)"},
        {R"({"id":7,"args":{}})", 7, R"(the request has no "cmd" string)"},
        {R"({"id":7,"cmd":5})", 7, R"(the request has no "cmd" string)"},
        {R"({"id":8,"cmd":"redeem_invite","args":["x"]})", 8,
         "the arguments of redeem_invite must be an object"},
        {R"({"cmd":"get_status","args":"x"})", nullptr,
         "the arguments of get_status must be an object"},
    };
    for (const auto& c : cases) {
        auto request = read_request(c.message);
        ASSERT_FALSE(request.has_value()) << c.message;
        EXPECT_EQ(request.error().id, c.id) << c.message;
        EXPECT_TRUE(request.error().text.starts_with(c.text))
            << c.message << ": " << request.error().text;
    }
}

TEST(Protocol, AnswersAndEventsAreOneCompactLineEach) {
    EXPECT_EQ(answer_line(7, CallResult(R"({"a": [1, 2]})")),
              R"({"id":7,"ok":true,"value":{"a":[1,2]}})");
    EXPECT_EQ(answer_line("x", CallResult("null")), R"({"id":"x","ok":true,"value":null})");
    EXPECT_EQ(
        answer_line(nullptr, std::unexpected(std::string(
                                 "a sign-in is already running — finish it in your browser"))),
        R"({"id":null,"ok":false,"error":"a sign-in is already running — finish it in your browser"})");
    EXPECT_EQ(event_line("update-progress", R"({"downloaded":1,"total":null})"),
              R"({"event":"update-progress","payload":{"downloaded":1,"total":null}})");
}

} // namespace
} // namespace lumbrin::lib

/*
 * Checks the JSON text character by character, from single strings through one server to the whole
 * fleet. Exact comparison fixes the order of the fields, the indentation and the null values as
 * well as the content.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using velmora::agent_report;
using velmora::json_fleet;
using velmora::json_server;
using velmora::json_string;
using velmora::ServerInfo;

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"web1", "\"web1\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"line\nnext\ttab\rcr", "\"line\\nnext\\ttab\\rcr\""},
        {std::string("nul\0bel\a", 8), "\"nul\\u0000bel\\u0007\""},
        {"del\x7f", "\"del\\u007f\""},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"cut\xc3", "\"cut\\ufffd\""},
        {"overlong\xc0\xaf", "\"overlong\\ufffd\\ufffd\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
        {"</script>/", "\"</script>/\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(json_string(text), expected) << text;
    }
}

TEST(JsonServer, GivesEveryFieldWithServicesInNameOrder) {
    agent_report report;
    report.outcome = velmora::probe_outcome::answered;
    // Services are put in as web, db, odd, cache and must come out by name. Ports keep the order
    // given, 443 before 80, and the health value error is written as "unknown".
    report.services["web"] = {velmora::HealthStatus::healthy, {443, 80}};
    report.services["db"] = {velmora::HealthStatus::unhealthy, {}};
    report.services["odd"] = {velmora::HealthStatus::error, {5}};
    report.services["cache"] = {velmora::HealthStatus::unknown, {}};
    EXPECT_EQ(json_server({"web1", "10.0.0.1", "deploy", "2222"}, report),
              "{\n"
              "  \"name\": \"web1\",\n"
              "  \"host\": \"10.0.0.1\",\n"
              "  \"port\": 2222,\n"
              "  \"user\": \"deploy\",\n"
              "  \"reachable\": true,\n"
              "  \"reason\": null,\n"
              "  \"services\": [\n"
              "    {\"name\": \"cache\", \"health\": \"unknown\", \"ports\": []},\n"
              "    {\"name\": \"db\", \"health\": \"unhealthy\", \"ports\": []},\n"
              "    {\"name\": \"odd\", \"health\": \"unknown\", \"ports\": [5]},\n"
              "    {\"name\": \"web\", \"health\": \"healthy\", \"ports\": [443, 80]}\n"
              "  ]\n"
              "}");
}

// Every probe that did not get the agent's answer shows as unreachable, whatever stopped it.
TEST(JsonServer, AnUnreachableServerHasItsReasonAnEmptyPortIsNull) {
    using velmora::probe_outcome;
    for (const probe_outcome outcome :
         {probe_outcome::failed, probe_outcome::unreachable, probe_outcome::announced}) {
        agent_report report;
        report.outcome = outcome;
        report.reason = "connection refused";
        // An empty user stays an empty string, while an empty port becomes null because the field
        // is otherwise a number.
        EXPECT_EQ(json_server({"dead", "db.example", "", ""}, report),
                  "{\n"
                  "  \"name\": \"dead\",\n"
                  "  \"host\": \"db.example\",\n"
                  "  \"port\": null,\n"
                  "  \"user\": \"\",\n"
                  "  \"reachable\": false,\n"
                  "  \"reason\": \"connection refused\",\n"
                  "  \"services\": []\n"
                  "}")
            << static_cast<int>(outcome);
    }
}

TEST(JsonFleet, ListsTheServersInTheOrderGiven) {
    agent_report up;
    up.outcome = velmora::probe_outcome::answered;
    agent_report down;
    down.reason = "timed out";
    EXPECT_EQ(json_fleet({}, {}), "{\"servers\": []}\n");
    // Servers and reports belong together by position, and b stays before a because nothing is
    // sorted.
    EXPECT_EQ(json_fleet({{"b", "h", "u", "22"}, {"a", "h", "u", "22"}}, {up, down}),
              "{\"servers\": [\n" + json_server({"b", "h", "u", "22"}, up, 1) + ",\n" +
                  json_server({"a", "h", "u", "22"}, down, 1) + "\n]}\n");
    // The last argument is the nesting level: 1 puts two blanks before the brace and four before
    // the fields.
    EXPECT_EQ(json_server({"b", "h", "u", "22"}, up, 1).substr(0, 14), "  {\n    \"name\"");
}

TEST(JsonServer, WritesThePortAsANumberWithoutLeadingZerosOrNull) {
    // Only plain digits make a number. Leading zeros go, since JSON forbids them, and "00000"
    // leaves a single 0. A sign, a blank, a newline or a value as large as 99999999999 gives null.
    const std::pair<std::string, std::string> cases[] = {
        {"22", "22"},    {"0022", "22"},     {"00000", "0"},          {"65535", "65535"},
        {"", "null"},    {"+22", "null"},    {"-1", "null"},          {" 22", "null"},
        {"2 2", "null"}, {"1e3", "null"},    {"0x16", "null"},        {"22\n", "null"},
        {"ssh", "null"}, {"\"22\"", "null"}, {"99999999999", "null"},
    };
    for (const auto& [port, expected] : cases) {
        const std::string text = json_server({"s", "h", "u", port}, agent_report{});
        // The newline before and the comma after pin the whole value, so 22 cannot match inside
        // 0022.
        EXPECT_NE(text.find("\n  \"port\": " + expected + ",\n"), std::string::npos) << port;
    }
}

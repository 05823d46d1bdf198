// The report of a run over many servers: how a child's status is read, the summary line and
// the JSON document.
#include "fanout_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// The fixed 0.25 seconds keeps the JSON text predictable, and the output fields stay empty unless
// a test fills them.
server_result result(const std::string& server, server_outcome outcome, int status = 0) {
    return {.server = server, .outcome = outcome, .exit_status = status, .seconds = 0.25};
}

// By shell convention a death by signal n is reported as 128 + n, so 130 is SIGINT (2) and 143 is
// SIGTERM (15). 128 itself carries no signal number and counts as failed. 255 is also above 128
// but has its own meaning, so it must not fall into the stopped range.
TEST(FanoutReportTest, TheChildsStatusSaysHowTheServersRunEnded) {
    EXPECT_EQ(outcome_of(0), server_outcome::ok);
    EXPECT_EQ(outcome_of(1), server_outcome::failed);
    EXPECT_EQ(outcome_of(127), server_outcome::failed);
    EXPECT_EQ(outcome_of(128), server_outcome::failed);
    EXPECT_EQ(outcome_of(130), server_outcome::stopped);
    EXPECT_EQ(outcome_of(143), server_outcome::stopped);
    EXPECT_EQ(outcome_of(255), server_outcome::unreachable);
}

// The ok, failed and unreachable counts appear even at zero, while stopped and not run appear only
// when some server ended that way. Names follow a count in the order of the results.
TEST(FanoutReportTest, TheSummaryCountsAndNamesEachOutcome) {
    using enum server_outcome;
    struct Case {
        std::vector<server_result> results;
        std::string line;
    };
    const Case cases[] = {
        {{result("a", ok)}, "1 server: 1 ok, 0 failed; 0 unreachable (1.5 s)"},
        {{result("a", ok), result("b", failed), result("c", unreachable)},
         "3 servers: 1 ok, 1 failed: b; 1 unreachable: c (1.5 s)"},
        {{result("a", failed), result("b", failed), result("c", not_run), result("d", not_run)},
         "4 servers: 0 ok, 2 failed: a, b; 0 unreachable; 2 not run: c, d (1.5 s)"},
        {{result("a", stopped), result("b", ok), result("c", not_run)},
         "3 servers: 1 ok, 0 failed; 0 unreachable; 1 stopped: a; 1 not run: c (1.5 s)"},
    };
    for (const Case& c : cases) {
        // 1.46 is printed as 1.5, so the time is rounded to one decimal and not cut off.
        EXPECT_EQ(summary_line(c.results, 1.46), c.line);
    }
}

// A server that was never started counts against success just as a failed one does.
TEST(FanoutReportTest, AllOkOnlyWhenEveryServerIsOk) {
    EXPECT_TRUE(all_ok({result("a", server_outcome::ok)}));
    EXPECT_FALSE(all_ok({result("a", server_outcome::ok), result("b", server_outcome::not_run)}));
}

// Compares the whole text, so key order, spacing and the final newline are part of the contract.
// The server that did not run holds status 0 in its struct but is written as null, and the summary
// lists zero counts that the one-line form leaves out.
TEST(FanoutReportTest, TheDocumentHoldsEachServerAndEscapesItsOutput) {
    server_result broken = result("b\"x", server_outcome::failed, 1);
    broken.out = "line\n";
    // The hex escape stands last because it would swallow any hex digits that followed it.
    broken.err = "bad\t\x01";
    const std::string doc = fanout_json(
        {result("a", server_outcome::ok), broken, result("c", server_outcome::not_run)}, 2);
    EXPECT_EQ(doc,
              "{\n"
              "  \"servers\": [\n"
              "    {\"server\": \"a\", \"status\": \"ok\", \"exit_status\": 0, \"seconds\": 0.250, "
              "\"stdout\": \"\", \"stderr\": \"\"},\n"
              "    {\"server\": \"b\\\"x\", \"status\": \"failed\", \"exit_status\": 1, "
              "\"seconds\": 0.250, \"stdout\": \"line\\n\", \"stderr\": \"bad\\t\\u0001\"},\n"
              "    {\"server\": \"c\", \"status\": \"not run\", \"exit_status\": null, "
              "\"seconds\": 0.250, \"stdout\": \"\", \"stderr\": \"\"}\n"
              "  ],\n"
              "  \"summary\": {\"servers\": 3, \"ok\": 1, \"failed\": 1, \"unreachable\": 0, "
              "\"stopped\": 0, \"not_run\": 1, \"seconds\": 2.000}\n"
              "}\n");
}

}  // namespace
}  // namespace velmora

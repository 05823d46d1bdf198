// The agent: how each health is shown, the status parser, the probe's own refusals and the
// reasons a probe failed.
#include "agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "server_env_manager.h"

namespace velmora {

// Names a health in failure messages (by default gtest prints the bytes of the value).
void PrintTo(HealthStatus status, std::ostream* os) {
    *os << "HealthStatus " << static_cast<int>(status);
}

namespace {

// The word and mark forms are coarser than the markup: not_installed and error each have their own
// markup but share the word unknown and the yellow "!". The unknown health also reads unknown, yet
// its mark is a tick in another colour than the healthy one.
TEST(HealthText, ShowsEachHealthInEachForm) {
    // The expected marks hold escape sequences, so a NO_COLOR inherited from the caller would fail
    // them; it is removed before anything is rendered.
    const scoped_env no_color("NO_COLOR");
    no_color.unset();
    struct look {
        HealthStatus status;
        std::string markup;
        std::string word;
        std::string mark;
    };
    // The last row casts 7 to a health and expects the three looks of error, so a value from
    // outside the named ones still gets a text instead of an empty cell.
    const look looks[] = {
        {HealthStatus::healthy, ":tick:", "healthy", "\033[32m\u2713\033[0m"},
        {HealthStatus::unhealthy, ":cross:", "unhealthy", "\033[31m\u2717\033[0m"},
        {HealthStatus::not_installed, ":warning:", "unknown", "\033[33m!\033[0m"},
        {HealthStatus::error, ":error:", "unknown", "\033[33m!\033[0m"},
        {HealthStatus::unknown, ":greytick:", "unknown", "\033[37m\u2713\033[0m"},
        {static_cast<HealthStatus>(7), ":error:", "unknown", "\033[33m!\033[0m"},
    };
    for (const auto& l : looks) {
        // One loop covers all the rows, so the number in the failure message tells which health
        // went wrong.
        const int value = static_cast<int>(l.status);
        EXPECT_EQ(health_text(l.status, health_form::markup), l.markup) << value;
        EXPECT_EQ(health_text(l.status, health_form::word), l.word) << value;
        EXPECT_EQ(health_text(l.status, health_form::mark), l.mark) << value;
    }
}

TEST(HealthText, TheMarkHasNoColourWhenNoneIsWanted) {
    const scoped_env no_color("NO_COLOR", "1");
    EXPECT_EQ(health_text(HealthStatus::healthy, health_form::mark), "\u2713");
    EXPECT_EQ(health_text(HealthStatus::error, health_form::mark), "!");
}

// Ports are compared as a vector, so their order and any repeated value count, not just which
// ports are present.
struct expected_service {
    std::string name;
    HealthStatus health;
    std::vector<int> ports;
};

// The label also becomes part of the test's name, so it must be unique in the suite and hold no
// spaces or punctuation. stderr_text is the whole of what the parser may print; an empty one
// demands silence.
struct status_case {
    std::string label;
    std::string output;
    std::vector<expected_service> services;
    std::string stderr_text;
};

// Names the case in test listings (by default gtest prints the bytes of the record).
void PrintTo(const status_case& c, std::ostream* os) {
    *os << c.label;
}

class ParseServicesStatus : public testing::TestWithParam<status_case> {};

TEST_P(ParseServicesStatus, GivesTheRecordsOfTheLines) {
    const status_case& c = GetParam();
    // The capture is closed straight after the parse, before an ASSERT can return early and leave
    // it open for the next test, which could not start its own.
    testing::internal::CaptureStderr();
    const services_status result = parse_services_status(c.output);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    // The loop below looks up only the wanted names, so this count is what catches a record that
    // should not exist.
    ASSERT_EQ(result.size(), c.services.size());
    for (const auto& want : c.services) {
        // A missing name has to end the test here, because the next lines dereference the
        // iterator.
        const auto it = result.find(want.name);
        ASSERT_NE(it, result.end()) << "no record for [" << want.name << "]";
        EXPECT_EQ(it->second.health, want.health) << want.name;
        EXPECT_EQ(it->second.ports, want.ports) << want.name;
    }
}

// A HEALTH line or a usable port makes a record, and a record made by ports alone is healthy. So
// "cache_PORTS=53,x" gives cache as healthy with ports 53 and 0 and one error line for the x,
// while "cache_PORTS=unknown" gives nothing. In a list, unknown and empty items are dropped:
// "unknown,8080,,unknown" leaves 8080. A health word that is not recognised becomes error, not
// unknown.
INSTANTIATE_TEST_SUITE_P(
    AgentOutput, ParseServicesStatus,
    testing::Values(
        status_case{
            "TwoServicesOneUnrecognisedHealth",
            "web_app_HEALTH=healthy\nweb_app_PORTS=80, 443\ndb_HEALTH=degraded\n",
            {{"web_app", HealthStatus::healthy, {80, 443}}, {"db", HealthStatus::error, {}}},
            ""},
        status_case{"UnknownPortsOnlyGiveNoRecord", "cache_PORTS=unknown\n", {}, ""},
        status_case{"PortThatIsNotANumberBecomesZero",
                    "cache_PORTS=53,x\n",
                    {{"cache", HealthStatus::healthy, {53, 0}}},
                    "Error: Invalid integer string: [x]\n"},
        status_case{"KeyWithoutUnderscoreIsNameAndField",
                    "HEALTH=healthy\n",
                    {{"HEALTH", HealthStatus::healthy, {}}},
                    ""},
        status_case{"QuotedValueLosesItsQuotes",
                    "api_HEALTH=\"unhealthy\"\n",
                    {{"api", HealthStatus::unhealthy, {}}},
                    ""},
        status_case{"LineWithoutEqualsIsSkipped", "no equals sign here\n", {}, ""},
        status_case{"EmptyOutput", "", {}, ""},
        status_case{"UnknownHealth", "q_HEALTH=unknown", {{"q", HealthStatus::unknown, {}}}, ""},
        status_case{
            "HealthIsCaseSensitive", "q_HEALTH=Healthy", {{"q", HealthStatus::error, {}}}, ""},
        status_case{"LaterHealthOverridesEarlier",
                    "db_HEALTH=unhealthy\ndb_HEALTH=healthy\n",
                    {{"db", HealthStatus::healthy, {}}},
                    ""},
        status_case{"LaterPortsAppend",
                    "db_PORTS=5432\ndb_PORTS=\"5433, 5434\"\ndb_HEALTH=unhealthy\n",
                    {{"db", HealthStatus::unhealthy, {5432, 5433, 5434}}},
                    ""},
        status_case{"UnknownItemsAreDroppedAmongPorts",
                    "w_PORTS=unknown,8080,,unknown\n",
                    {{"w", HealthStatus::healthy, {8080}}},
                    ""},
        status_case{"OnlyTheLastUnderscoreSplits",
                    "my_web_app_HEALTH=healthy\nmy_web_app_VERSION=3\n",
                    {{"my_web_app", HealthStatus::healthy, {}}},
                    ""},
        status_case{"OtherFieldsMakeNoRecord", "web_VERSION=1.2\n", {}, ""},
        status_case{"KeyAndValueAreTrimmedAndDequoted",
                    "  \"web_HEALTH\"  =  healthy  \r\n\tweb_PORTS = 80\r\n",
                    {{"web", HealthStatus::healthy, {80}}},
                    ""},
        status_case{
            "ValueKeepsLaterEquals", "x_HEALTH=a=b\n", {{"x", HealthStatus::error, {}}}, ""},
        status_case{"ScriptNoiseAroundTheLinesIsIgnored",
                    "Warning: something odd\nweb_HEALTH=healthy\n\n",
                    {{"web", HealthStatus::healthy, {}}},
                    ""}),
    [](const testing::TestParamInfo<status_case>& info) { return info.param.label; });

// A fault of this side is printed once, by the probe, and stops it before ssh is started.
class ProbeAgent : public testing::Test {
  protected:
    // The agent's directory exists but starts without its report script, which is the state the
    // first test needs; a test that must get further calls add_report_script.
    void SetUp() override {
        std::filesystem::create_directories(root_ / "velmora-agent");
        templates_.set(root_.c_str());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The stream is a temporary, so the file is written and closed when the statement ends, before
    // the probe looks for it. The content is only a first line, since the probe stops before the
    // script would be run.
    void add_report_script() const {
        std::ofstream(root_ / "velmora-agent" / "_allservicesstatus.sh") << "#!/bin/bash\n";
    }

  private:
    // The process id keeps test programs running at the same time out of each other's directories.
    // Tests within one process share the path, so TearDown must empty it or a script left by one
    // test would change the next.
    const std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                        ("velmora-agent-test-" + std::to_string(::getpid()));
    const scoped_env templates_{"VELMORA_SYSTEM_TEMPLATES"};
};

// The server record is as invalid here as in the next test, yet only the script is reported. That
// fixes the order of the checks: the local template comes before the server's record.
TEST_F(ProbeAgent, NeedsTheAgentsReportScript) {
    const server_env_manager env("");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const agent_report report = probe_agent(env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: velmora-agent does not contain the _allservicesstatus script\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The announced outcome goes with a message already printed, so a caller can tell it from a
    // fault still to be shown. The reason is worded separately from the line on standard error,
    // and both texts are fixed here.
    EXPECT_EQ(report.outcome, probe_outcome::announced);
    EXPECT_EQ(report.reason, "the local agent template lacks its report script");
    EXPECT_TRUE(report.services.empty());
}

TEST_F(ProbeAgent, RefusesAnInvalidServerRecord) {
    // With the script in place the first check passes, and the same empty record now reaches the
    // second refusal.
    add_report_script();
    const server_env_manager env("");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const agent_report report = probe_agent(env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Invalid server environment\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report.outcome, probe_outcome::announced);
    EXPECT_EQ(report.reason, "invalid server environment");
}

// The status is the exit status of the ssh command: 255 is ssh's own failure, and other values
// normally come from the remote command.
struct reason_case {
    int status;
    std::string output;
    std::string reason;
};

// What OpenSSH and the server's shells print in each case, as the probe captures it.
TEST(ProbeFailureReason, NamesWhatSshAndTheAgentSaid) {
    // With status 255 a known phrase picks the reason, and unknown text falls back to its last
    // line that is not blank, trimmed: "something new\n  the last words  \n\n" gives "ssh failed:
    // the last words". With other statuses a missing directory or script means the agent is not
    // installed, and the rest report the number. Status 127 depends on the output: with the
    // shell's message about the script it is a missing agent, with no output it means ssh never
    // started.
    const reason_case cases[] = {
        {255, "ssh: connect to host 127.0.0.1 port 40123: Connection refused\r\n",
         "connection refused"},
        {255, "ssh: connect to host 10.1.2.3 port 22: Connection timed out\n", "timed out"},
        {255,
         "Connection timed out during banner exchange\nConnection to 127.0.0.1 port 4 timed out\n",
         "timed out"},
        {255, "Timeout, server 127.0.0.1 not responding.\n", "timed out"},
        {255,
         "No ED25519 host key is known for [127.0.0.1]:4 and you have requested strict "
         "checking.\nHost key verification failed.\n",
         "host key not trusted"},
        {255, "@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n@@@@@@@@\n",
         "host key not trusted"},
        {255, "deploy@127.0.0.1: Permission denied (publickey).\n", "login refused"},
        {255, "Received disconnect from 1.2.3.4 port 22:2: Too many authentication failures\n",
         "login refused"},
        {255, "ssh: Could not resolve hostname web9: Name or service not known\n",
         "host not found"},
        {255, "ssh: connect to host 10.0.0.9 port 22: No route to host\n", "host unreachable"},
        {255, "ssh: connect to host 10.0.0.9 port 22: Network is unreachable\n",
         "host unreachable"},
        {255, "kex_exchange_identification: read: Connection reset by peer\n", "connection reset"},
        {255, "Connection closed by 127.0.0.1 port 4\n", "connection closed"},
        {255, "something new\n  the last words  \n\n", "ssh failed: the last words"},
        {255, "", "ssh failed"},
        {1,
         "bash: line 1: cd: /srv/velmora/services/velmora-agent/template: No such file or "
         "directory\n",
         "agent not installed"},
        {2, "sh: 1: cd: can't cd to /srv/velmora/services/velmora-agent/template\n",
         "agent not installed"},
        {127, "bash: /x/_allservicesstatus.sh: No such file or directory\n", "agent not installed"},
        {1, "Error: CONFIG_PATH is not set; run this through velmora\n",
         "agent failed (exit status 1)"},
        {137, "", "agent failed (exit status 137)"},
        {127, "", "ssh could not be started"},
    };
    // The message shows both inputs, as neither the status nor the output alone identifies a row.
    for (const auto& c : cases) {
        EXPECT_EQ(probe_failure_reason(c.status, c.output), c.reason)
            << "status " << c.status << ", output [" << c.output << "]";
    }
}

// ssh may say more than one thing: the refusal of the login is the reason, not the warning
// about a newly added host key before it.
TEST(ProbeFailureReason, TheRefusalWinsOverAWarningBeforeIt) {
    EXPECT_EQ(probe_failure_reason(255,
                                   "Warning: Permanently added '[127.0.0.1]:4' (ED25519) to the "
                                   "list of known hosts.\r\nu@127.0.0.1: Permission denied "
                                   "(publickey).\r\n"),
              "login refused");
}

}  // namespace
}  // namespace velmora

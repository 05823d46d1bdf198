// The agent status parser, the health markup names and a runner without a usable server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "service_runner.h"

namespace velmora {
namespace {

struct expected_service {
    std::string name;
    HealthStatus health;
    std::vector<int> ports;
};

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
    testing::internal::CaptureStderr();
    const services_status result = parse_services_status(c.output);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    ASSERT_EQ(result.size(), c.services.size());
    for (const auto& want : c.services) {
        const auto it = result.find(want.name);
        ASSERT_NE(it, result.end()) << "no record for [" << want.name << "]";
        EXPECT_EQ(it->second.health, want.health) << want.name;
        EXPECT_EQ(it->second.ports, want.ports) << want.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AgentOutput, ParseServicesStatus,
    testing::Values(
        status_case{"TwoServicesOneUnrecognisedHealth",
                    "web_app_HEALTH=healthy\nweb_app_PORTS=80, 443\ndb_HEALTH=degraded\n",
                    {{"web_app", HEALTHY, {80, 443}}, {"db", ERROR, {}}},
                    ""},
        status_case{"UnknownPortsOnlyGiveNoRecord", "cache_PORTS=unknown\n", {}, ""},
        status_case{"PortThatIsNotANumberBecomesZero",
                    "cache_PORTS=53,x\n",
                    {{"cache", HEALTHY, {53, 0}}},
                    "Error: Invalid integer string: [x]\n"},
        status_case{"KeyWithoutUnderscoreIsNameAndField",
                    "HEALTH=healthy\n",
                    {{"HEALTH", HEALTHY, {}}},
                    ""},
        status_case{"QuotedValueLosesItsQuotes",
                    "api_HEALTH=\"unhealthy\"\n",
                    {{"api", UNHEALTHY, {}}},
                    ""},
        status_case{"LineWithoutEqualsIsSkipped", "no equals sign here\n", {}, ""},
        status_case{"EmptyOutput", "", {}, ""},
        status_case{"UnknownHealth", "q_HEALTH=unknown", {{"q", UNKNOWN, {}}}, ""},
        status_case{"HealthIsCaseSensitive", "q_HEALTH=Healthy", {{"q", ERROR, {}}}, ""},
        status_case{"LaterHealthOverridesEarlier",
                    "db_HEALTH=unhealthy\ndb_HEALTH=healthy\n",
                    {{"db", HEALTHY, {}}},
                    ""},
        status_case{"LaterPortsAppend",
                    "db_PORTS=5432\ndb_PORTS=\"5433, 5434\"\ndb_HEALTH=unhealthy\n",
                    {{"db", UNHEALTHY, {5432, 5433, 5434}}},
                    ""},
        status_case{"UnknownItemsAreDroppedAmongPorts",
                    "w_PORTS=unknown,8080,,unknown\n",
                    {{"w", HEALTHY, {8080}}},
                    ""},
        status_case{"OnlyTheLastUnderscoreSplits",
                    "my_web_app_HEALTH=healthy\nmy_web_app_VERSION=3\n",
                    {{"my_web_app", HEALTHY, {}}},
                    ""},
        status_case{"OtherFieldsMakeNoRecord", "web_VERSION=1.2\n", {}, ""},
        status_case{"KeyAndValueAreTrimmedAndDequoted",
                    "  \"web_HEALTH\"  =  healthy  \r\n\tweb_PORTS = 80\r\n",
                    {{"web", HEALTHY, {80}}},
                    ""},
        status_case{"ValueKeepsLaterEquals", "x_HEALTH=a=b\n", {{"x", ERROR, {}}}, ""},
        status_case{"ScriptNoiseAroundTheLinesIsIgnored",
                    "Warning: something odd\nweb_HEALTH=healthy\n\n",
                    {{"web", HEALTHY, {}}},
                    ""}),
    [](const testing::TestParamInfo<status_case>& info) { return info.param.label; });

TEST(HealthStatus2String, GivesTheMarkupWordOfEachStatus) {
    EXPECT_EQ(service_runner::HealthStatus2String(HEALTHY), ":tick:");
    EXPECT_EQ(service_runner::HealthStatus2String(UNHEALTHY), ":cross:");
    EXPECT_EQ(service_runner::HealthStatus2String(NOTINSTALLED), ":warning:");
    EXPECT_EQ(service_runner::HealthStatus2String(ERROR), ":error:");
    EXPECT_EQ(service_runner::HealthStatus2String(UNKNOWN), ":greytick:");
    EXPECT_EQ(service_runner::HealthStatus2String(static_cast<HealthStatus>(7)), ":error:");
}

// A runner for no server reads nothing and must never reach for a server.
TEST(ServiceRunnerWithoutServer, IsNotInitialisedAndReportsError) {
    service_runner runner("", "");
    EXPECT_FALSE(runner.initialized());

    testing::internal::CaptureStderr();
    EXPECT_EQ(runner.is_healthy(), ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(runner.healthtick(), "\033[33m!\033[0m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(runner.run_command("start"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");
}

TEST(ServiceRunnerWithoutServer, InstallAndUninstallPrintOnlyTheirTitle) {
    service_runner runner("", "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runner.install());
    EXPECT_FALSE(runner.uninstall());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "----------------------\n| Installing  () on  |\n----------------------\n"
              "------------------------\n| Uninstalling  () on  |\n------------------------\n");
}

TEST(GetAllServicesStatus, NeedsTheAgentsStatusScript) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("velmora-runner-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "velmora-agent");
    ::setenv("VELMORA_SYSTEM_TEMPLATES", root.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(service_runner::get_all_services_status("alpha").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: velmora-agent does not contain the _allservicesstatus script\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ::unsetenv("VELMORA_SYSTEM_TEMPLATES");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velmora

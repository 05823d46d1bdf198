// A runner without a usable server.
#include <gtest/gtest.h>

#include "service_runner.h"

namespace velmora {
namespace {

// A runner for no server reads nothing and must never reach for a server.
TEST(ServiceRunnerWithoutServer, IsNotInitialisedAndReportsError) {
    // The empty server name is what leaves the runner uninitialised; the service description is
    // left at its defaults.
    service_runner runner("", ServiceInfo{});
    EXPECT_FALSE(runner.initialized());

    // Each call gets its own capture, which shows that each one prints the error exactly once and
    // does not rely on an earlier call having reported it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(runner.is_healthy(), HealthStatus::error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");

    testing::internal::CaptureStderr();
    // The error status is drawn as a yellow exclamation mark, followed by a colour reset.
    EXPECT_EQ(runner.healthtick(), "\033[33m!\033[0m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(runner.run_command("start"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Server service not initialized\n");
}

TEST(ServiceRunnerWithoutServer, InstallAndUninstallPrintOnlyTheirTitle) {
    service_runner runner("", ServiceInfo{});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Unlike the calls in the test above, these two fail without a message on standard error. The
    // title is printed before they give up, with the empty names leaving its gaps.
    EXPECT_FALSE(runner.install());
    EXPECT_FALSE(runner.uninstall(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "----------------------\n| Installing  () on  |\n----------------------\n"
              "------------------------\n| Uninstalling  () on  |\n------------------------\n");
}

}  // namespace
}  // namespace velmora

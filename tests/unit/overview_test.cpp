// The plain line of one server: tab-separated fields no name or port can split or blur.
#include "overview.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::HealthStatus;
using velmora::plain_line;
using velmora::services_status;

// Services go in as web, api, job and come out sorted, while the ports 443,80 keep the order
// given. A service without ports keeps its colon, and a server without services ends after its
// address with no trailing tab.
TEST(PlainLine, GivesNameAddressAndEachServiceInNameOrder) {
    const services_status services = {{"web", {HealthStatus::healthy, {443, 80}}},
                                      {"api", {HealthStatus::unhealthy, {8443}}},
                                      {"job", {HealthStatus::unknown, {}}}};
    EXPECT_EQ(plain_line("s1", "10.0.0.1", services),
              "s1\t10.0.0.1\tapi=unhealthy:8443\tjob=unknown:\tweb=healthy:443,80");
    EXPECT_EQ(plain_line("s2", "h", {}), "s2\th");
}

// A control byte becomes a caret and the byte plus 0x40: tab, 0x09, turns into ^I.
TEST(PlainLine, ShowsAServersControlBytesSoNoNameAddsAFieldOrALine) {
    const services_status services = {{"a\tb\nc", {HealthStatus::healthy, {1}}}};
    EXPECT_EQ(plain_line("s1", "h", services), "s1\th\ta^Ib^Jc=healthy:1");
}

}  // namespace

#include "reasons.h"

#include <gtest/gtest.h>

#include <string>

using velmora::probe_failure_reason;

struct ReasonCase {
    int status;
    std::string output;
    std::string reason;
};

// What OpenSSH and the server's shells print in each case, as the probe captures it.
TEST(ProbeFailureReason, NamesWhatSshAndTheAgentSaid) {
    const ReasonCase cases[] = {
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

// The server environment: which server.env files are valid, what is printed about the others,
// and the target a valid one names.
#include "server_env_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "config_home.h"
#include "scoped_env.h"

namespace velmora {
namespace {

// Reads s1's server.env (see config_home) and keeps what it printed.
class ServerEnvTest : public config_home {
  protected:
    struct outcome {
        bool valid;
        std::string out;
        std::string err;
    };
    // Capturing starts before the manager is built, so output from its constructor and from
    // is_valid() is collected. The two streams are kept apart, so their order relative to each
    // other is not checked.
    static outcome load(const std::string& name) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const server_env_manager env(name);
        outcome o{env.is_valid(), "", ""};
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
};

TEST_F(ServerEnvTest, ACompleteFileIsValidAndSubstituted) {
    const scoped_env user("USER", "bob");
    // $USER becomes bob because the guard above set it. X is expected to be empty although
    // SSH_HOST is h1 in the file, which holds only while the test process has no SSH_HOST of its
    // own.
    write_server_env(
        "SSH_HOST=h1\nSSH_USER=$USER\nSSH_PORT=2222\n\nVELMORA_DIR=/srv/v\nX=$SSH_HOST\n");
    const outcome o = load("s1");
    EXPECT_TRUE(o.valid);
    EXPECT_EQ(o.out + o.err, "");
    const server_env_manager env("s1");
    EXPECT_EQ(env.get_SSH_USER(), "bob");
    EXPECT_EQ(env.get_variables().at("SSH_USER"), "bob");
    // A reference to another key of the same file reads the process environment.
    EXPECT_EQ(env.get_variable("X"), "");
    // The lookup drops blanks and quotes around the key, so this finds SSH_PORT.
    EXPECT_EQ(env.get_variable(" \"SSH_PORT\" "), "2222");
    const remote::target t = env.target();
    EXPECT_EQ(t.server + " " + t.user + " " + t.host + " " + t.port, "s1 bob h1 2222");
}

TEST_F(ServerEnvTest, AMissingKeyListsTheKeysFoundAndNamesTheFirstMissing) {
    struct Case {
        const char* file;
        const char* out;
        const char* err;
    };
    // The second file lacks both SSH_HOST and SSH_PORT, yet only SSH_HOST is named: the host is
    // checked before the port and the first gap ends the check. An empty file still prints the
    // heading, with no keys under it.
    const Case cases[] = {
        {"SSH_HOST=h\nSSH_USER=u\nVELMORA_DIR=/v\n",
         "Variables identified in the file:\n    SSH_HOST\n    SSH_USER\n    VELMORA_DIR\n",
         "Failed to parse server environment file: Missing required variable: SSH_PORT\n"},
        {"SSH_USER=u\nVELMORA_DIR=/v\n",
         "Variables identified in the file:\n    SSH_USER\n    VELMORA_DIR\n",
         "Failed to parse server environment file: Missing required variable: SSH_HOST\n"},
        {"", "Variables identified in the file:\n",
         "Failed to parse server environment file: Missing required variable: SSH_HOST\n"},
    };
    for (const Case& c : cases) {
        write_server_env(c.file);
        const outcome o = load("s1");
        EXPECT_FALSE(o.valid) << c.file;
        EXPECT_EQ(o.out, c.out) << c.file;
        EXPECT_EQ(o.err, c.err) << c.file;
    }
    // The reader stays, so the keys that are there still answer.
    write_server_env("SSH_HOST=h\nSSH_USER=u\nVELMORA_DIR=/v\n");
    // These captures only keep the expected complaint out of the test's own output; their text is
    // dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const server_env_manager env("s1");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(env.get_SSH_HOST(), "h");
}

TEST_F(ServerEnvTest, AServerWithoutAFileOrWithoutANameIsInvalid) {
    const outcome missing = load("s1");
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "Server environment file not found: " + root_ + "/cfg/servers/s1/server.env\n");
    // Unlike s1, this name resolves to no path at all, so nothing follows the colon and blank.
    const outcome unknown = load("nowhere");
    EXPECT_EQ(unknown.err, "Server environment file not found: \n");
    // An empty name is invalid too, but silently, and a lookup on such a manager gives an empty
    // string.
    const outcome empty = load("");
    EXPECT_FALSE(empty.valid);
    EXPECT_EQ(empty.out + empty.err, "");
    EXPECT_EQ(server_env_manager("").get_variable("SSH_HOST"), "");
}

// Values that could turn an ssh line into another command, or ssh's target into an option.
TEST_F(ServerEnvTest, UnsafeConnectionValuesMakeTheServerInvalid) {
    struct Case {
        const char* key;
        std::string value;
        bool valid;
    };
    // A port may be empty or a decimal number from 1 to 65535, leading zeros allowed; the
    // twenty-digit one does not fit in 64 bits, so the range check has to cope with overflow. A
    // leading dash is refused because ssh would read the value as an option. Colons are accepted
    // in a host, for IPv6, but not in a user. The control-character literals are split because a
    // hex escape would otherwise take the following b as another digit.
    const Case cases[] = {
        {"SSH_PORT", "22", true},
        {"SSH_PORT", "1", true},
        {"SSH_PORT", "65535", true},
        {"SSH_PORT", "00022", true},
        {"SSH_PORT", "", true},
        {"SSH_PORT", "0", false},
        {"SSH_PORT", "65536", false},
        {"SSH_PORT", "99999999999999999999", false},
        {"SSH_PORT", "22 -oProxyCommand=x", false},
        {"SSH_PORT", "-1", false},
        {"SSH_PORT", "2a", false},
        {"SSH_PORT", "$(id)", false},
        {"SSH_USER", "deploy.user_1", true},
        {"SSH_USER", "", true},
        {"SSH_USER", "-oProxyCommand=touch x", false},
        {"SSH_USER", "a b", false},
        {"SSH_USER", "a\tb", false},
        {"SSH_USER", "a'b", false},
        {"SSH_USER", "a\"b", false},
        {"SSH_USER", "a\\b", false},
        {"SSH_USER", "a$", false},
        {"SSH_USER", "a`id`", false},
        {"SSH_USER", "a;id", false},
        {"SSH_USER", "a&id", false},
        {"SSH_USER", "a|id", false},
        {"SSH_USER", "a<b", false},
        {"SSH_USER", "a>b", false},
        {"SSH_USER",
         "a\x01"
         "b",
         false},
        {"SSH_USER",
         "a\x7f"
         "b",
         false},
        {"SSH_HOST", "host-1.example.org", true},
        {"SSH_HOST", "::1", true},
        {"SSH_HOST", "-oProxyCommand=x", false},
        {"SSH_HOST", "h;reboot", false},
        {"SSH_HOST", "h`id`", false},
        // USER@HOST must name one server to ssh, scp and rsync alike.
        {"SSH_USER", "otherhost.invalid:x", false},
        {"SSH_USER", "a@b", false},
        {"SSH_HOST", "u@otherhost", false},
        {"SSH_HOST", "fe80::1", true},
    };
    for (const Case& c : cases) {
        // The base file is valid by itself, so only the line added below can decide the outcome.
        std::string file = "SSH_HOST=h\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/v\n";
        // A later line for the same key replaces the earlier one.
        file += std::string(c.key) + "=\"" + c.value + "\"\n";
        write_server_env(file);
        const outcome o = load("s1");
        EXPECT_EQ(o.valid, c.valid) << c.key << "=" << c.value;
        // The message shows the value without the quotes written around it in the file, and text
        // such as $(id) comes back unchanged.
        const std::string expected =
            c.valid ? ""
                    : "Failed to parse server environment file: Invalid value for " +
                          std::string(c.key) + ": " + c.value + "\n";
        EXPECT_EQ(o.err, expected) << c.key << "=" << c.value;
        // The list of keys found belongs to a missing key only; a bad value prints nothing on
        // standard output.
        EXPECT_EQ(o.out, "") << c.key << "=" << c.value;
    }
}

TEST_F(ServerEnvTest, AnUnsafeValueFromTheProcessEnvironmentIsRefusedToo) {
    // The file itself holds only $USER, and the message names x;id, so the check must run on the
    // value after substitution.
    const scoped_env user("USER", "x;id");
    write_server_env("SSH_HOST=h\nSSH_USER=$USER\nSSH_PORT=22\nVELMORA_DIR=/v\n");
    EXPECT_EQ(load("s1").err,
              "Failed to parse server environment file: Invalid value for SSH_USER: x;id\n");
}

}  // namespace
}  // namespace velmora

// The server environment's checks, the Base64-wrapped lines and the template run line.
// Lines that cross to a server are proven on real servers in tests/e2e/remote.bats.
#include "server_env_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base64.h"
#include "config.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

std::string pipe_of(const std::string& text) {
    return "echo " + base64_encode(text) + " | base64 -d | bash";
}

TEST(SafeCommandTest, ACommandAloneIsOnlyTheEncodedText) {
    EXPECT_EQ(sCommand("ls -l | wc -l").construct_safecmd(), pipe_of("ls -l | wc -l"));
    // The command text is sent as it is, outer blanks included.
    EXPECT_EQ(sCommand("  x  ").construct_safecmd(), pipe_of("  x  "));
}

TEST(SafeCommandTest, VariablesComeFirstInNameOrderAndTheDirectoryIsQuoted) {
    const sCommand cmd("/srv/app", "run", {{"B", "2"}, {"A", "1"}});
    EXPECT_EQ(cmd.construct_safecmd(), "cd \"/srv/app\" && " + pipe_of("A=\"1\" B=\"2\" run"));
}

TEST(SafeCommandTest, AQuotedValueWithOuterBlanksIsNotQuotedTwice) {
    const sCommand cmd("", "run", {{"V", "  \"x y\"  "}});
    EXPECT_EQ(cmd.construct_safecmd(), pipe_of("V=\"x y\" run"));
}

TEST(SafeCommandTest, ValuesKeepTheirExpandingQuotes) {
    const sCommand cmd("", "run", {{"B", "$A/sub"}, {"A", "/base"}});
    EXPECT_EQ(cmd.construct_safecmd(), pipe_of("A=\"/base\" B=\"$A/sub\" run"));
}

TEST(SafeCommandTest, AHostileDirectoryStaysInsideItsQuotes) {
    const sCommand cmd("/x/\"$(id)`id`\\", "run", {});
    EXPECT_EQ(cmd.construct_safecmd(), "cd \"/x/\\\"\\$(id)\\`id\\`\\\\\" && " + pipe_of("run"));
}

TEST(SafeCommandTest, MakesafecmdTrimsAndUnquotesItsText) {
    EXPECT_EQ(makesafecmd("  \"echo hi\"  "), pipe_of("echo hi"));
    EXPECT_EQ(makesafecmd("echo \"a\" \"b\""), pipe_of("echo \"a\" \"b\""));
    EXPECT_EQ(makesafecmd("x"), "echo eA== | base64 -d | bash");
}

// The local runners on a real shell: the line decodes, changes directory and sees the
// variables, whatever the directory's name holds.
TEST(SafeCommandTest, TheLineRunsInItsDirectoryWithItsVariables) {
    char pattern[] = "/tmp/velmora-safecmd.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/we ird\"$(touch canary)`touch canary`\\";
    fs::create_directories(dir);
    const sCommand cmd(dir, "sh -c 'printf \"%s|%s|\" \"$B\" \"${PWD##*/}\"; exit 3'",
                       {{"A", "one"}, {"B", "$A two"}});
    std::string out = "kept:";
    EXPECT_FALSE(server_env_manager::execute_local_command_and_capture_output(cmd, out));
    EXPECT_EQ(out, "kept:one two|we ird\"$(touch canary)`touch canary`\\|");
    EXPECT_TRUE(server_env_manager::execute_local_command(sCommand(dir, "test -d .", {})));
    EXPECT_FALSE(fs::exists(std::string(pattern) + "/canary"));
    EXPECT_FALSE(fs::exists(dir + "/canary"));
    fs::remove_all(pattern);
}

// Restores an environment variable when the test ends.
class scoped_env {
  public:
    scoped_env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            saved_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A HOME with a user configuration naming one config directory, cfg, with server s1.
class ServerEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-envtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern).string();
        home_.emplace("HOME", root_);
        templates_.emplace("VELMORA_SYSTEM_TEMPLATES", root_ + "/system");
        fs::create_directories(root_ + "/.config/velmora");
        fs::create_directories(root_ + "/system");
        fs::create_directories(root_ + "/cfg/servers/s1");
        write(".config/velmora/velmora.env", "local.backup.directory=\"" + root_ +
                                                 "/backups\"\nlocal.config.directories=\"" + root_ +
                                                 "/cfg\"\n");
        ASSERT_TRUE(gConfig().load_config());
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
        std::ofstream(root_ + "/" + relative) << text;
    }
    void write_server_env(const std::string& text) const {
        write("cfg/servers/s1/server.env", text);
    }

    struct outcome {
        bool valid;
        std::string out;
        std::string err;
    };
    static outcome load(const std::string& name) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const server_env_manager env(name);
        outcome o{env.is_valid(), "", ""};
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    std::string root_;
    std::optional<scoped_env> home_;
    std::optional<scoped_env> templates_;
};

TEST_F(ServerEnvTest, ACompleteFileIsValidAndSubstituted) {
    const scoped_env user("USER", "bob");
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
    EXPECT_EQ(env.get_variable(" \"SSH_PORT\" "), "2222");
    EXPECT_EQ(env.construct_ssh_cmd(), "ssh -p 2222 bob@h1");
}

TEST_F(ServerEnvTest, AMissingKeyListsTheKeysFoundAndNamesTheFirstMissing) {
    struct Case {
        const char* file;
        const char* out;
        const char* err;
    };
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
    const outcome unknown = load("nowhere");
    EXPECT_EQ(unknown.err, "Server environment file not found: \n");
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
        std::string file = "SSH_HOST=h\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/v\n";
        // A later line for the same key replaces the earlier one.
        file += std::string(c.key) + "=\"" + c.value + "\"\n";
        write_server_env(file);
        const outcome o = load("s1");
        EXPECT_EQ(o.valid, c.valid) << c.key << "=" << c.value;
        const std::string expected =
            c.valid ? ""
                    : "Failed to parse server environment file: Invalid value for " +
                          std::string(c.key) + ": " + c.value + "\n";
        EXPECT_EQ(o.err, expected) << c.key << "=" << c.value;
        EXPECT_EQ(o.out, "") << c.key << "=" << c.value;
    }
}

// Bytes the target check lets through but a shell would still act on (globs, parentheses)
// keep the target one literal word; ordinary targets read exactly as typed.
TEST_F(ServerEnvTest, TheSshPrefixQuotesATargetOnlyWhenItMustStayOneWord) {
    struct Case {
        const char* host;
        const char* line;
    };
    const Case cases[] = {
        {"10.0.0.1", "ssh -p 22 u@10.0.0.1"},
        {"web-1.example.org", "ssh -p 22 u@web-1.example.org"},
        {"h*", "ssh -p 22 \"u@h*\""},
        {"h(x)", "ssh -p 22 \"u@h(x)\""},
        {"~h", "ssh -p 22 \"u@~h\""},
    };
    for (const Case& c : cases) {
        write_server_env(std::string("SSH_HOST=") + c.host +
                         "\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/v\n");
        ASSERT_TRUE(load("s1").valid) << c.host;
        EXPECT_EQ(server_env_manager("s1").construct_ssh_cmd(), c.line);
    }
}

TEST_F(ServerEnvTest, AnUnsafeValueFromTheProcessEnvironmentIsRefusedToo) {
    const scoped_env user("USER", "x;id");
    write_server_env("SSH_HOST=h\nSSH_USER=$USER\nSSH_PORT=22\nVELMORA_DIR=/v\n");
    EXPECT_EQ(load("s1").err,
              "Failed to parse server environment file: Invalid value for SSH_USER: x;id\n");
}

// The server s1 reaches a base /base with a service svc of template tpl.
class TemplateRunTest : public ServerEnvTest {
  protected:
    void SetUp() override {
        ServerEnvTest::SetUp();
        write_server_env("SSH_HOST=h\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/base\n");
        write("cfg/servers/s1/svc/service.env",
              "TEMPLATE=tpl\nSERVER=other\nSHARED=from-service\nNAME=\"  spaced \"\n");
        write("cfg/templates/tpl/status.sh", "true\n");
    }

    std::string run_line(std::vector<std::string> args, bool silent, std::string& err) const {
        testing::internal::CaptureStderr();
        const server_env_manager env("s1");
        const std::string line =
            env.construct_standard_command_run_cmd("svc", "status", args, silent);
        err = testing::internal::GetCapturedStderr();
        return line;
    }
};

TEST_F(TemplateRunTest, TheLineRunsTheScriptInTheTemplateCopyWithTheServiceVariables) {
    write("cfg/templates/tpl/_default.env", "SHARED=from-default\nPORT=$SERVICE-80\n");
    std::string err;
    const std::string line = run_line({" a b ", "\"quoted\"", "$x`y`"}, true, err);
    EXPECT_EQ(err, "");
    const std::string vars =
        "CONFIG_PATH=\"/base/services/svc/config\" NAME=\"spaced\" PORT=\"$SERVICE-80\" "
        "SERVER=\"s1\" SERVICE=\"svc\" SHARED=\"from-service\" TEMPLATE=\"tpl\" ";
    const std::string script =
        "bash \"/base/services/svc/template/status.sh\" \"a b\" \"quoted\" \"\\$x\\`y\\`\"";
    EXPECT_EQ(line, "cd \"/base/services/svc/template\" && " +
                        pipe_of(vars + script + " > /dev/null 2>&1"));
}

TEST_F(TemplateRunTest, WithoutDefaultsItWarnsAndUsesTheRest) {
    std::string err;
    const std::string line = run_line({}, false, err);
    EXPECT_EQ(err, "Warning: _default.env not found in template: " + root_ +
                       "/cfg/templates/tpl/_default.env\n");
    const std::string vars =
        "CONFIG_PATH=\"/base/services/svc/config\" NAME=\"spaced\" SERVER=\"s1\" "
        "SERVICE=\"svc\" SHARED=\"from-service\" TEMPLATE=\"tpl\" ";
    EXPECT_EQ(line, "cd \"/base/services/svc/template\" && " +
                        pipe_of(vars + "bash \"/base/services/svc/template/status.sh\""));
}

TEST_F(TemplateRunTest, TheVariableSetTakesEachNameFromItsFirstSource) {
    write("cfg/templates/tpl/_default.env", "SHARED=from-default\nSERVICE=x\nONLY=d\n");
    testing::internal::CaptureStderr();
    const server_env_manager env("s1");
    env_map vars = {{"STALE", "1"}};
    env.get_all_service_env_vars("svc", vars);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const env_map expected = {{"CONFIG_PATH", "/base/services/svc/config"},
                              {"NAME", "  spaced "},
                              {"ONLY", "d"},
                              {"SERVER", "s1"},
                              {"SERVICE", "svc"},
                              {"SHARED", "from-service"},
                              {"TEMPLATE", "tpl"}};
    EXPECT_EQ(vars, expected);
}

}  // namespace
}  // namespace velmora

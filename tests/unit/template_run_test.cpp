// Template runs: the variables a script receives and the line that runs it. The lines that
// cross to a server are proven on real servers in tests/e2e/remote.bats.
#include "template_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base64.h"
#include "config_home.h"
#include "env_files.h"
#include "services.h"

namespace velmora {
namespace {

// Builds the wrapper that the tests expect byte for byte. Encoded in base64, the inner script can
// hold quotes and dollar signs without a second layer of escaping, and the process substitution
// leaves the script's standard input free.
std::string pipe_of(const std::string& text) {
    return "bash <(echo " + base64_encode(text) + " | base64 -d)";
}

// The server s1 reaches a base /base with a service svc of template tpl.
class TemplateRunTest : public config_home {
  protected:
    void SetUp() override {
        // This override hides the base version, so the base setup has to be called by hand, and
        // before the first write.
        config_home::SetUp();
        write_server_env("SSH_HOST=h\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/base\n");
        // SERVER=other contradicts the real server name on purpose, to show that the file's value
        // loses. The spaces inside NAME's quotes tell the stored value from the one put on the
        // command line.
        write("cfg/servers/s1/svc/service.env",
              "TEMPLATE=tpl\nSERVER=other\nSHARED=from-service\nNAME=\"  spaced \"\n");
        write("cfg/templates/tpl/status.sh", "true\n");
    }

    std::string run_line(std::vector<std::string> args, bool silent, std::string& err) const {
        // The capture starts before the server's settings are loaded, so anything printed by that
        // step ends up in err too.
        testing::internal::CaptureStderr();
        const server_env_manager env("s1");
        const std::string line = construct_standard_command_run_cmd(
            env, service_for_run("s1", "svc"), "status", args, silent);
        err = testing::internal::GetCapturedStderr();
        return line;
    }
};

TEST_F(TemplateRunTest, TheLineRunsTheScriptInTheTemplateCopyWithTheServiceVariables) {
    write("cfg/templates/tpl/_default.env", "SHARED=from-default\nPORT=$SERVICE-80\n");
    std::string err;
    const std::string line = run_line({" a b ", "\"quoted\"", "$x`y`"}, true, err);
    EXPECT_EQ(err, "");
    // The variables appear in name order. SERVER is s1 and not the file's "other", SHARED comes
    // from service.env and not from the defaults, and NAME has lost its outer spaces. The $ in
    // PORT stays unescaped, unlike the one in the third argument below.
    const std::string vars =
        "CONFIG_PATH=\"/base/services/svc/config\" NAME=\"spaced\" PORT=\"$SERVICE-80\" "
        "SERVER=\"s1\" SERVICE=\"svc\" SHARED=\"from-service\" TEMPLATE=\"tpl\" ";
    // Each argument is cleaned before it is quoted: " a b " loses its outer spaces, and "quoted"
    // loses its own quotes and gets one new pair. The $ and the backticks gain backslashes, so
    // bash passes them on as plain text.
    const std::string script =
        "bash \"/base/services/svc/template/status.sh\" \"a b\" \"quoted\" \"\\$x\\`y\\`\"";
    // The redirection sits inside the encoded text, so it silences the script but not the cd in
    // front of it.
    EXPECT_EQ(line, "cd \"/base/services/svc/template\" && " +
                        pipe_of(vars + script + " > /dev/null 2>&1"));
}

TEST_F(TemplateRunTest, WithoutDefaultsItWarnsAndUsesTheRest) {
    std::string err;
    const std::string line = run_line({}, false, err);
    // Missing defaults cost a warning and the variables they would have added, here PORT; the line
    // is still built.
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
    // STALE is missing from the expected map, so the call must clear what the caller passes in
    // instead of adding to it.
    env_map vars = {{"STALE", "1"}};
    get_all_service_env_vars(env, service_for_run("s1", "svc"), vars);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // SERVICE is svc although the defaults say x, while ONLY, set nowhere else, comes through from
    // the defaults. NAME keeps its spaces here; they go only when the command line is built.
    const env_map expected = {{"CONFIG_PATH", "/base/services/svc/config"},
                              {"NAME", "  spaced "},
                              {"ONLY", "d"},
                              {"SERVER", "s1"},
                              {"SERVICE", "svc"},
                              {"SHARED", "from-service"},
                              {"TEMPLATE", "tpl"}};
    EXPECT_EQ(vars, expected);
}

// Once the run keeps them, service.env and _default.env are read by the first template run
// and reused by the next. (In a child process: the switch holds for the rest of a run.)
TEST_F(TemplateRunTest, ARunThatKeepsItsFilesReadsEachOnce) {
    write("cfg/templates/tpl/_default.env", "ONLY=first\n");
    const auto variables_twice = [this] {
        keep_env_files_for_run();
        const server_env_manager env("s1");
        const ServiceInfo service = service_for_run("s1", "svc");
        env_map first;
        get_all_service_env_vars(env, service, first);
        // Both files change between the two reads, so equal maps can only come from kept content.
        write("cfg/servers/s1/svc/service.env", "TEMPLATE=tpl\nSHARED=changed\n");
        write("cfg/templates/tpl/_default.env", "ONLY=changed\n");
        env_map second;
        get_all_service_env_vars(env, service, second);
        const bool same = first == second && second.at("SHARED") == "from-service" &&
                          second.at("ONLY") == "first";
        // The exit code is all that the parent sees, so the checks are folded into one value.
        std::exit(same ? 0 : 1);
    };
    // The empty pattern accepts whatever the child prints on standard error.
    EXPECT_EXIT(variables_twice(), testing::ExitedWithCode(0), "");
    // Without the switch every run reads the files anew.
    write("cfg/templates/tpl/_default.env", "ONLY=changed\n");
    // The child's switch ended with the child, but its file changes are on disk, so this process
    // must read the new text.
    env_map vars;
    get_all_service_env_vars(server_env_manager("s1"), service_for_run("s1", "svc"), vars);
    EXPECT_EQ(vars.at("ONLY"), "changed");
}

}  // namespace
}  // namespace velmora

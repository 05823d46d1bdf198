// The environment file format: whatever a file holds, loading it, saving the variables and
// loading them again gives the same values, and expansion follows the documented algorithm
// (checked against a regular-expression form of it).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "envmanager.h"
#include "fuzz_support.h"
#include "text.h"

using velmora::envmanager;
using velmora_fuzz::expect_equal;

namespace {

std::string g_dir;

// Returns the expansion the file format describes: the leftmost reference (braced form first)
// replaced from the environment, the search started again from the beginning, at most 100
// times.
std::string reference_expansion(std::string text) {
    static const std::regex reference(R"(\$(?:\{([^}]+)\}|([a-zA-Z0-9_]+)))");
    for (int done = 0; done < 100; ++done) {
        std::smatch match;
        if (!std::regex_search(text, match, reference)) {
            break;
        }
        const std::string name = match[1].matched ? match[1].str() : match[2].str();
        const char* value = std::getenv(name.c_str());
        text.replace(static_cast<std::size_t>(match.position(0)),
                     static_cast<std::size_t>(match.length(0)), value ? value : "");
    }
    return text;
}

// A name that reads back as itself once written in front of "=": the format keeps no name
// that starts with "#", is blank at either end, or holds "=" or a line break.
bool name_survives(const std::string& name) {
    return !name.empty() && name[0] != '#' && velmora::trim(name) == name &&
           velmora::dequote(name) == name && name.find_first_of("=\n") == std::string::npos;
}

using vars = std::map<std::string, std::string>;

vars all_variables(const envmanager& env) {
    vars out;
    env.get_all_variables(out);
    return out;
}

// Saves what `env` loaded over its own file and loads that again: the same variables with the
// same values, when the format can carry every name (names are written unescaped, so one
// that does not read back as itself may also replace another).
void check_round_trip(const envmanager& env) {
    const vars first = all_variables(env);
    for (const auto& [name, value] : first) {
        if (!name_survives(name)) {
            return;
        }
    }
    if (!env.save()) {
        velmora_fuzz::mismatch("save", "true", "false");
    }
    envmanager again(g_dir + "/input.env");
    if (!again.load()) {
        velmora_fuzz::mismatch("load of the saved file", "true", "false");
    }
    const vars second = all_variables(again);
    for (const auto& [name, value] : first) {
        const auto it = second.find(name);
        expect_equal(("value of " + name + " after save and load").c_str(), value,
                     it == second.end() ? "<missing>" : it->second);
    }
    expect_equal("number of variables after save and load", std::to_string(first.size()),
                 std::to_string(second.size()));
}

void check_expansion(const vars& loaded) {
    for (const auto& [name, value] : loaded) {
        // The regular expression engine recurses per byte; long values only check for faults.
        const std::string expanded = envmanager::expand_patterns(value);
        if (value.size() <= 512) {
            expect_equal(("expansion of " + name).c_str(), reference_expansion(value), expanded);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    // scripts/fuzz.sh points TMPDIR at a directory it removes afterwards.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-fuzz-env.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    g_dir = dir;
    setenv("FZ_A", "x", 1);
    setenv("FZ_B", "${FZ_A}y", 1);
    setenv("FZ_SELF", "$FZ_SELF", 1);
    setenv("FZ_EMPTY", "", 1);
    setenv("FZ_BRACE", "${", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = g_dir + "/input.env";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
    envmanager env(path);
    if (!env.load()) {
        velmora_fuzz::mismatch("load", "a readable file", path);
    }
    check_expansion(all_variables(env));
    check_round_trip(env);
    return 0;
}

// The checks of what the operator and the server files give: the editor word splitter, the
// ssh connection values and the user configuration's settings. Words quoted any way split
// back into themselves; the value rules hold as the README states them; a settings file
// gives each number it holds, or the one problem of the first key that holds none.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "editor.h"
#include "fuzz_support.h"
#include "ssh_values.h"
#include "text.h"
#include "user_config_file.h"

using velmora_fuzz::expect_equal;

namespace {

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += "[" + word + "]";
    }
    return text;
}

// Returns `word` as the operator could write it: in single quotes (a quote itself outside
// them, after a backslash), in double quotes (" and \ after a backslash), or every byte after
// a backslash.
std::string written(const std::string& word, int style) {
    std::string text;
    if (style == 0) {
        text = "'";
        for (char c : word) {
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return text + "'";
    }
    if (style == 1) {
        text = "\"";
        for (char c : word) {
            text += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        }
        return text + "\"";
    }
    if (word.empty()) {
        return "''";
    }
    for (char c : word) {
        text += std::string("\\") + c;
    }
    return text;
}

void check_editor_words(FuzzedDataProvider& in) {
    std::vector<std::string> words(in.ConsumeIntegralInRange<std::size_t>(0, 5));
    std::string line;
    for (std::string& word : words) {
        word = in.ConsumeRandomLengthString(20);
        line += std::string(" \t\n").substr(in.ConsumeIntegralInRange<std::size_t>(0, 2), 1);
        line += written(word, in.ConsumeIntegralInRange<int>(0, 2));
    }
    expect_equal("quoted words split back", join(words), join(velmora::split_command_words(line)));

    // Text without quotes or backslashes splits at blanks, as it is.
    const std::string raw = in.ConsumeRandomLengthString(60);
    if (raw.find_first_of("'\"\\") == std::string::npos) {
        std::vector<std::string> plain;
        for (const std::string& piece : velmora::split(raw, " ")) {
            for (const std::string& tabbed : velmora::split(piece, "\t")) {
                for (const std::string& word : velmora::split(tabbed, "\n")) {
                    if (!word.empty()) {
                        plain.push_back(word);
                    }
                }
            }
        }
        expect_equal("plain words", join(plain), join(velmora::split_command_words(raw)));
    }

    // The path and the reminder are one argument each, whatever the editor's words hold.
    const std::string path = in.ConsumeRandomLengthString(30);
    const std::string editor_text = in.ConsumeRandomLengthString(30);
    const velmora::editor_choice choice = velmora::choose_editor(
        [&](const char* name) {
            return std::string_view(name) == "VISUAL" ? editor_text.c_str() : nullptr;
        },
        [](const std::string&) { return false; });
    const std::vector<std::string>& editor = choice.words;
    if (editor.empty()) {
        velmora_fuzz::mismatch("an editor", editor_text, "");
    }
    const std::vector<std::string> argv = velmora::editor_argv(choice, path, "reminder");
    expect_equal("the path, last", path, argv.back());
    expect_equal("the reminder, fifth", "reminder", argv.at(4));
    expect_equal("the failure text, sixth", choice.failure, argv.at(5));
    expect_equal("the editor's words", join(editor), join({argv.begin() + 6, argv.end() - 1}));
}

// The rules for a user or host and for a port, written out as the README gives them.
bool name_can_stand(const std::string& value) {
    if (!value.empty() && value.front() == '-') {
        return false;
    }
    for (unsigned char c : value) {
        if (c <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`' ||
            c == ';' || c == '&' || c == '|' || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

bool port_can_stand(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::size_t first = value.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "" : value.substr(first);
    return !digits.empty() && (digits.size() < 5 || (digits.size() == 5 && digits <= "65535"));
}

void check_ssh_values(FuzzedDataProvider& in) {
    const std::string host = in.ConsumeRandomLengthString(24);
    const std::string user = in.ConsumeRandomLengthString(24);
    const std::string port = in.ConsumeRandomLengthString(8);
    expect_equal("a host", name_can_stand(host) ? "yes" : "no",
                 velmora::is_safe_ssh_name(host) ? "yes" : "no");
    expect_equal("a port", port_can_stand(port) ? "yes" : "no",
                 velmora::is_ssh_port(port) ? "yes" : "no");
    std::string problem;
    if (!name_can_stand(host) || host.find('@') != std::string::npos) {
        problem = "Invalid value for SSH_HOST: " + host;
    } else if (!name_can_stand(user) || user.find_first_of(":@") != std::string::npos) {
        problem = "Invalid value for SSH_USER: " + user;
    } else if (!port.empty() && !port_can_stand(port)) {
        problem = "Invalid value for SSH_PORT: " + port;
    }
    expect_equal("the first problem", problem, velmora::ssh_values_problem(host, user, port));
}

const char* const kSettingKeys[] = {"ssh.connect.timeout", "ssh.alive.interval", "ssh.alive.count",
                                    "ssh.persist.seconds"};

int field_of(const velmora::remote::settings& s, int key) {
    const int fields[] = {s.connect_timeout, s.alive_interval, s.alive_count, s.persist_seconds};
    return fields[key];
}

bool digits_only(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `problem` is the one of the setting `key` of `config`: "Invalid value for KEY in the
// user configuration", what the value may be (starting with `allowed`), then the value.
bool names_key_and_value(const std::string& problem, const velmora::config& config,
                         const std::string& key, const std::string& allowed) {
    const std::string start = "Invalid value for " + key + " in the user configuration" + allowed;
    // The problem travels as an exception's C string, which ends at a NUL byte.
    std::string end = "): " + velmora::trim(config.get_setting(key));
    end = end.substr(0, end.find('\0'));
    return problem.rfind(start, 0) == 0 && problem.size() >= end.size() &&
           problem.compare(problem.size() - end.size(), end.size(), end) == 0;
}

// A fresh configuration read from a file holding `text`: each setting it gives is the number
// written, an empty one the default; otherwise the one problem names a key and its value (a
// colour setting's too).
void check_settings_file(const std::string& text) {
    {
        std::ofstream file(velmora::localfile::velmora_env(), std::ios::binary | std::ios::trunc);
        file << text;
    }
    velmora::config config;
    try {
        config.load_config();
        const velmora::remote::settings read = config.connection_settings();
        const velmora::remote::settings defaults;
        for (int key = 0; key < 4; ++key) {
            const std::string value = velmora::trim(config.get_setting(kSettingKeys[key]));
            if (value.empty()) {
                expect_equal(kSettingKeys[key], std::to_string(field_of(defaults, key)),
                             std::to_string(field_of(read, key)));
            } else if (!digits_only(value)) {
                velmora_fuzz::mismatch("a setting that is a number", value,
                                       std::to_string(field_of(read, key)));
            } else {
                expect_equal(kSettingKeys[key], std::to_string(std::stol(value)),
                             std::to_string(field_of(read, key)));
            }
        }
    } catch (const std::runtime_error& failure) {
        const std::string problem = failure.what();
        for (const char* key : kSettingKeys) {
            if (names_key_and_value(problem, config, key, " (a whole number from ")) {
                return;
            }
        }
        if (names_key_and_value(problem, config, "color", " (always, auto or never")) {
            return;
        }
        velmora_fuzz::mismatch("a problem naming a key and its value", text, problem);
    }
}

}  // namespace

// The settings file is read from a HOME of the harness's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    const char* tmp = std::getenv("TMPDIR");
    std::string home =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-checks-XXXXXX";
    if (mkdtemp(home.data()) == nullptr) {
        std::abort();
    }
    setenv("HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/.config/velmora");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    check_editor_words(in);
    check_ssh_values(in);
    check_settings_file(in.ConsumeRemainingBytesAsString());
    return 0;
}

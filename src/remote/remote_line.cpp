// The Base64-wrapped remote line, the joining of several into one, and the reader that takes
// a line from standard input on the server.
#include "remote_line.h"

#include "base64.h"
#include "utils.h"

namespace velmora {

namespace {

// The decoded text reaches bash through a pipe of its own (process substitution), neither
// as standard input, which the script inherits, nor as an argument, which `ps` shows.
std::string base64_script(const std::string& text) {
    return "bash <(echo " + base64_encode(text) + " | base64 -d)";
}

}  // namespace

// The login shell may be any shell: it only execs bash with this fixed text. `eval` runs the
// line in that bash as the login shell ran a line on ssh's command line, with the rest of
// standard input left to it.
const char* const kLineReaderScript =
    "IFS= read -r line && eval \"$(printf %s \"$line\" | base64 -d)\"";
const char* const kLineReader =
    "exec bash -c 'IFS= read -r line && eval \"$(printf %s \"$line\" | base64 -d)\"'";

std::string carried_line(const std::string& remote_line) {
    return base64_encode(remote_line) + "\n";
}

sCommand::sCommand(std::string command) : command_(std::move(command)) {}

sCommand::sCommand(std::string directory, std::string command, env_map variables)
    : directory_(std::move(directory)),
      command_(std::move(command)),
      variables_(std::move(variables)) {}

std::string sCommand::construct_safecmd() const {
    std::string text;
    for (const auto& [name, value] : variables_) {
        // Values keep expanding quotes: a value may build on a variable assigned before it.
        text += name + "=" + quote(dequote(trim(value))) + " ";
    }
    text += command_;
    std::string line = base64_script(text);
    if (!directory_.empty()) {
        line = "cd " + shell_quote(directory_) + " && " + line;
    }
    return line;
}

std::string sCommand::construct_step() const {
    if (!variables_.empty()) {
        return construct_safecmd();
    }
    return "( " + (directory_.empty() ? "" : "cd " + shell_quote(directory_) + " && ") + command_ +
           " )";
}

std::string printing_step(const std::string& text, bool to_stderr) {
    if (text.empty()) {
        return "";
    }
    return "printf '%s' " + shell_quote(text) + (to_stderr ? " >&2" : "");
}

std::string makesafecmd(const std::string& text) {
    return "echo " + base64_encode(dequote(trim(text))) + " | base64 -d | bash";
}

joined_steps& joined_steps::require(std::string line, int status) {
    steps_.push_back({std::move(line), kind::require, status});
    return *this;
}

joined_steps& joined_steps::then(std::string line) {
    steps_.push_back({std::move(line), kind::then, 0});
    return *this;
}

joined_steps& joined_steps::finally(std::string line, int status) {
    steps_.push_back({std::move(line), kind::finally, status});
    return *this;
}

std::string joined_steps::line() const {
    std::string text;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const step& s = steps_[i];
        if (i > 0) {
            // A step that ends the line itself on failure is followed by a new statement;
            // a chained one by the next link of the chain.
            text += steps_[i - 1].how == kind::then ? " && " : "; ";
        }
        text += s.line;
        if (s.how == kind::require) {
            text += " || exit " + std::to_string(s.status);
        } else if (s.how == kind::finally) {
            text += " && exit 0; exit " + std::to_string(s.status);
        }
    }
    return text;
}

}  // namespace velmora

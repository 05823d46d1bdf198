// The text a server's shell receives: a command wrapped in Base64 so that no quoting has to
// survive the shells in between, and several such lines joined into one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora {

using env_map = std::map<std::string, std::string>;

// A command to run: run directory ("" for none), one shell line, and prefix variables.
class sCommand {
  public:
    explicit sCommand(std::string command);
    sCommand(std::string directory, std::string command, env_map variables);

    // Returns the shell line: [cd "DIR" && ]echo BASE64 | base64 -d | bash, where the
    // encoded text is the NAME="value" assignments followed by the command.
    std::string construct_safecmd() const;

  private:
    std::string directory_;
    std::string command_;
    env_map variables_;
};

// Returns "echo " + Base64 of dequote(trim(text)) + " | base64 -d | bash".
std::string makesafecmd(const std::string& text);

// Remote lines joined into one, so that several steps cost one connection and the line's
// exit status says which step failed. Each step is a complete remote line.
class joined_steps {
  public:
    // The step must succeed, or the line ends with exit status `status`.
    joined_steps& require(std::string line, int status);
    // The step must succeed, or the line ends with the step's own status.
    joined_steps& then(std::string line);
    // The last step decides: the line ends with 0 when it succeeds, with `status` when not.
    joined_steps& finally(std::string line, int status);

    // Returns the joined line: "A || exit N; B && C && D && exit 0; exit M" and the like.
    std::string line() const;

  private:
    enum class kind { require, then, finally };
    struct step {
        std::string line;
        kind how;
        int status;
    };
    std::vector<step> steps_;
};

}  // namespace velmora

// The text a server's shell receives: a command wrapped in Base64 so that no quoting has to
// survive the shells in between, several such lines joined into one, and how a line travels
// (on the session's standard input, to a fixed reader on the command line).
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

    // Returns the bash line: [cd "DIR" && ]bash <(echo BASE64 | base64 -d), where the
    // encoded text is the NAME="value" assignments followed by the command. The decoded text
    // is read from a descriptor of its own, so the command keeps the standard input of the
    // shell that runs the line, and it appears in no argument list.
    std::string construct_safecmd() const;
    // Returns the command as one step of a line that travels whole to the fixed reader (a
    // joined line): `( [cd "DIR" && ]COMMAND )`, a subshell of the shell that decoded the
    // line, so that the step starts no bash and no base64 of its own. A command with
    // variables keeps the encoded form, whose own bash expands the values as when the line
    // runs alone.
    std::string construct_step() const;

  private:
    std::string directory_;
    std::string command_;
    env_map variables_;
};

// Returns the step of a joined line that prints `text` as it is, on standard error when
// `to_stderr`: the shell's own printf with the text as one quoted word, so no program starts.
// "" for no text.
std::string printing_step(const std::string& text, bool to_stderr = false);

// Returns "echo " + Base64 of dequote(trim(text)) + " | base64 -d | bash", a line for any
// POSIX shell (the `makesafecmd` command prints it).
std::string makesafecmd(const std::string& text);

// The command line a server's shell gets for every remote line: fixed text that hands bash a
// reader of one line from standard input (bash's read takes no byte past its newline), which
// decodes the line from Base64 and runs it. What follows that line on standard input is the
// command's own, and nothing of the line is in an argument list on either machine.
extern const char* const kLineReader;
// The reader alone, for a bash that is already running: what kLineReader hands bash.
extern const char* const kLineReaderScript;
// Returns the standard input that carries `remote_line` to kLineReader: its Base64 and a
// newline.
std::string carried_line(const std::string& remote_line);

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

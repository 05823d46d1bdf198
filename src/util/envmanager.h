// Reads, writes and expands NAME=value environment files.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace velmora {

class envmanager {
  public:
    explicit envmanager(std::string path);

    // Reads the file; returns false (variables unchanged) when it cannot be opened.
    bool load();
    // Writes every variable as NAME="value" in name order, through a temporary file and a
    // rename (write_file_atomically); returns false, the file as it was, when it cannot be
    // written (nothing is printed).
    bool save() const;

    // Returns the stored value of the trimmed, dequoted `name`, or "" when there is none.
    std::string get_variable(const std::string& name) const;
    // Replaces `out` by a copy of all variables, unsubstituted.
    void get_all_variables(std::map<std::string, std::string>& out) const;
    // Stores the trimmed, dequoted value under the trimmed, dequoted name.
    void set_variable(const std::string& name, const std::string& value);

    // Returns `text` with every $NAME and ${NAME} replaced from the process environment;
    // stops after 100 substitutions so a self-referencing variable cannot hang.
    static std::string expand_patterns(const std::string& text);
    // Calls `observe` with the name and value (nullptr when unset) of each variable an
    // expansion looks up in the process environment, until it is called again; an empty
    // function stops it. Call it while no other thread expands.
    using environment_observer = std::function<void(const std::string&, const char*)>;
    static void observe_environment(environment_observer observe);
    std::string get_variable_substituted(const std::string& name) const;
    void get_all_variables_substituted(std::map<std::string, std::string>& out) const;

  private:
    std::string path_;
    std::map<std::string, std::string> variables_;
};

}  // namespace velmora

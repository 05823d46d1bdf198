/*
 * Gives the text and file helpers minimal bodies with fixed or near-unchanged results: trim and
 * dequote return their argument, the two quoting functions wrap it in double quotes, and lists and
 * counts come back empty or zero. No body touches a file, prints or keeps state, so call order is
 * irrelevant.
 */
#include "utils.h"
namespace velmora {
std::string trim(const std::string& s) { return s; }
std::string dequote(const std::string& s) { return s; }
std::string quote(const std::string& s) { return "\"" + s + "\""; }
std::string shell_quote(const std::string& s) { return "\"" + s + "\""; }
std::string multi2string(const std::vector<std::string>&) { return {}; }
std::vector<std::string> string2multi(const std::string&) { return {}; }
int str2int(const std::string&) { return 0; }
void constructLps(const std::string&, std::vector<int>&) {}
std::vector<int> search(const std::string&, const std::string&) { return {}; }
int count_substring(const std::string&, const std::string&) { return 0; }
std::vector<std::string> split(const std::string&, const std::string&) { return {}; }
void recursive_copy(const std::string&, const std::string&) {}
bool replace_line_in_file(const std::string&, const std::string&, const std::string&) { return false; }
void maketitle(const std::string&) {}
bool is_plain_name(const std::string&) { return true; }
}  // namespace velmora

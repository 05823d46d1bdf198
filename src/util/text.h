// Text helpers: trimming, quoting for shell lines, comma lists, integers, splitting.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// Returns `s` without leading and trailing C-locale whitespace.
std::string trim(const std::string& s);

// Returns `s` without one pair of enclosing double quotes.
std::string dequote(const std::string& s);

// Returns `s` enclosed in double quotes, nothing escaped. Only for text whose owner wants the
// shell to expand it.
std::string quote(const std::string& s);

// Returns `s` enclosed in double quotes with \ " $ and ` escaped by a backslash: the only
// way an outside value (path, name, argument) goes into a shell command line.
std::string shell_quote(const std::string& s);

// Returns `value` as it is when no shell gives any of its bytes a meaning (so ordinary lines
// read as usual), shell_quote(value) otherwise: for ports and USER@HOST words.
std::string shell_word(const std::string& value);

// Returns the elements joined by "," after trim and dequote.
std::string multi2string(const std::vector<std::string>& list);

// Returns the comma-separated elements of `text`; commas inside double quotes stay.
std::vector<std::string> string2multi(const std::string& text);

// Returns the decimal value of `s`; prints "Error: Invalid integer string: [s]" and returns 0
// when there is no digit or the value does not fit an int.
int str2int(const std::string& s);

// Returns `text` with every control character shown in caret notation, so that bytes from
// elsewhere can neither move the cursor nor break a line: a C0 byte as ^ and the byte plus 64
// (ESC as ^[, a line feed as ^J), DEL as ^?, and a C1 control (U+0080 to U+009F in UTF-8) as
// M- and the caret form of its C0 twin. Everything else is kept as it is.
std::string visible_controls(const std::string& text);

// Returns the pieces of `text` between occurrences of `separator`, empty pieces kept.
std::vector<std::string> split(const std::string& text, const std::string& separator);

}  // namespace velmora

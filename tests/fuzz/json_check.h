// A strict reader of JSON text (RFC 8259, UTF-8, no lone surrogates, no duplicate keys) for the
// harnesses: it refuses what any conforming parser may refuse, and gives back the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora_fuzz {

// One parsed value of any kind. For an object, keys[i] names items[i], so the two vectors must
// grow together; an array leaves keys empty. Numbers keep their spelling in text and are never
// converted, so 1 and 1.0 stay different and no size of number can overflow.
struct json_value {
    enum class kind { null, boolean, number, string, array, object } type = kind::null;
    std::string text;               // a string's decoded bytes, a number's or a literal's spelling
    std::vector<json_value> items;  // an array's items, or an object's values
    std::vector<std::string> keys;  // an object's keys, one per value, in order

    // The member `key` of an object, or nullptr.
    const json_value* member(const std::string& key) const {
        // Values that are not objects have no keys, so the search finds nothing in them. The
        // pointer leads into items and is good only while this value lives and items is not
        // changed.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                return &items[i];
            }
        }
        return nullptr;
    }
};

// Appends the UTF-8 form of `code` to `out`.
inline void append_utf8(std::uint32_t code, std::string& out) {
    // The code is not checked here: the caller must already have ruled out surrogates and values
    // above 0x10FFFF. For example, 0xE9 takes two bytes: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29
    // gives 0xA9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads the UTF-8 character at text[i] into `code` and advances `i`; false when the bytes
// there are not the shortest form of a scalar value.
inline bool read_utf8(const std::string& text, std::size_t& i, std::uint32_t& code) {
    // The caller must pass an `i` below text.size(). On failure `i` stays where it was, but `code`
    // may hold a partial value.
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    if (lead < 0x80) {
        code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        code = lead & 0x1F, extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        code = lead & 0x0F, extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        code = lead & 0x07, extra = 3;
    } else {
        return false;
    }
    // One check covers the last continuation byte, so the loop can index text[i + k] without
    // another. With three bytes left, a lead that asks for three more is refused, since i + 3
    // equals the size.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) {
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The least code that needs each length, indexed by extra. C0 80 decodes to 0, which is below
    // 0x80, so it is refused as too long a form; ED A0 80 decodes to 0xD800, a surrogate.
    static const std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return true;
}

// True when `text` is valid UTF-8 throughout.
inline bool is_utf8(const std::string& text) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!read_utf8(text, i, code)) {
            return false;
        }
    }
    return true;
}

// A recursive descent over one text, with pos_ as the cursor shared by all the methods. On success
// a read method leaves pos_ just past what it read. A failure goes straight up to read_document
// and the cursor is not moved back, so the value is then incomplete and the reader is spent. The
// text is held by reference and must outlive the reader.
class json_reader {
  public:
    explicit json_reader(const std::string& text) : text_(text) {}

    // Reads the whole text as one value with nothing but blanks around it.
    bool read_document(json_value& value) {
        skip_blanks();
        if (!read_value(value, 0)) {
            return false;
        }
        skip_blanks();
        // Text left over refuses the document: `01` reads as the number 0 and fails here, because
        // the 1 remains.
        return pos_ == text_.size();
    }

  private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) {
            return false;
        }
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (at(' ') || at('\t') || at('\n') || at('\r')) {
            ++pos_;
        }
    }
    bool take_word(const char* word) {
        const std::string w(word);
        // compare throws if pos_ is beyond the end, which read_value rules out before calling. A
        // text that stops early, such as `tru`, simply compares unequal.
        if (text_.compare(pos_, w.size(), w) != 0) {
            return false;
        }
        pos_ += w.size();
        return true;
    }

    bool read_value(json_value& value, int depth) {
        // The outermost value has depth 0, so 65 levels may nest and the next is refused. The
        // limit bounds the recursion, which deep input could otherwise drive until the stack runs
        // out.
        if (depth > 64 || pos_ >= text_.size()) {
            return false;
        }
        value = json_value{};
        const char c = text_[pos_];
        if (c == '{') {
            value.type = json_value::kind::object;
            return read_object(value, depth);
        }
        if (c == '[') {
            value.type = json_value::kind::array;
            return read_array(value, depth);
        }
        if (c == '"') {
            value.type = json_value::kind::string;
            return read_string(value.text);
        }
        for (const char* literal : {"true", "false", "null"}) {
            if (take_word(literal)) {
                value.type = literal[0] == 'n' ? json_value::kind::null : json_value::kind::boolean;
                value.text = literal;
                return true;
            }
        }
        // Whatever is left must be a number. A stray letter or a closing bracket fails in
        // read_number for want of a digit.
        value.type = json_value::kind::number;
        return read_number(value.text);
    }

    bool read_object(json_value& value, int depth) {
        ++pos_;
        skip_blanks();
        if (take('}')) {
            return true;
        }
        do {
            skip_blanks();
            std::string key;
            if (!at('"') || !read_string(key) || value.member(key) != nullptr) {
                return false;
            }
            skip_blanks();
            if (!take(':')) {
                return false;
            }
            skip_blanks();
            json_value member;
            if (!read_value(member, depth + 1)) {
                return false;
            }
            value.keys.push_back(key);
            value.items.push_back(std::move(member));
            skip_blanks();
        } while (take(','));
        return take('}');
    }

    bool read_array(json_value& value, int depth) {
        ++pos_;
        skip_blanks();
        if (take(']')) {
            return true;
        }
        do {
            skip_blanks();
            json_value item;
            // A comma promises another item, so `[1,]` fails here on the bracket.
            if (!read_value(item, depth + 1)) {
                return false;
            }
            value.items.push_back(std::move(item));
            skip_blanks();
        } while (take(','));
        return take(']');
    }

    bool digits(std::string& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            out += text_[pos_++];
        }
        return pos_ > start;
    }

    // Appends the spelling to `out` piece by piece. Each part needs at least one digit, so `-`,
    // `1.` and `1e+` are refused.
    bool read_number(std::string& out) {
        if (take('-')) {
            out += '-';
        }
        if (take('0')) {
            out += '0';
        } else if (!at('0') && !digits(out)) {
            return false;
        }
        if (take('.')) {
            out += '.';
            if (!digits(out)) {
                return false;
            }
        }
        if (at('e') || at('E')) {
            out += text_[pos_++];
            if (at('+') || at('-')) {
                out += text_[pos_++];
            }
            if (!digits(out)) {
                return false;
            }
        }
        return true;
    }

    bool read_hex4(std::uint32_t& code) {
        // Checked once so that the four reads below stay inside the text. The result is at most
        // 0xFFFF; `00e9` gives 0xE9.
        if (pos_ + 4 > text_.size()) {
            return false;
        }
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    bool read_escape(std::string& out) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const char e = text_[pos_++];
        // The two strings run in parallel: `n` is at index 5 here, and meant[5] is a newline. An
        // escape added to one needs its partner at the same index in the other.
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        if (const auto k = simple.find(e); k != std::string::npos) {
            out += meant[k];
            return true;
        }
        std::uint32_t code = 0;
        if (e != 'u' || !read_hex4(code)) {
            return false;
        }
        // A low surrogate may not come first, and a high one must be followed at once by an
        // escaped low one. This keeps lone surrogates away from append_utf8, which would encode
        // them.
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(code, out);
        return true;
    }

    bool read_string(std::string& out) {
        ++pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw control characters are refused even where they would be blanks between values: a
            // tab inside a string must be written as an escape.
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++pos_;
                if (!read_escape(out)) {
                    return false;
                }
                // read_escape has already moved pos_ past the escape, and the next byte may be the
                // closing quote, so it has to go through the tests above.
                continue;
            }
            const std::size_t start = pos_;
            std::uint32_t code = 0;
            if (!read_utf8(text_, pos_, code)) {
                return false;
            }
            // The checked bytes are copied as they stand; read_utf8 has moved pos_ past them, and
            // the decoded code is not needed.
            out.append(text_, start, pos_ - start);
        }
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

}  // namespace velmora_fuzz

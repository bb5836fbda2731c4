/*
 * Makes text readable on a terminal. Bytes below 0x80 are judged one at a time. From 0x80 on,
 * decode_utf8 takes a well-formed sequence whole; a malformed byte falls back to an escape of that
 * byte alone. is_plain lets a caller skip append_visible when nothing needs escaping.
 * question_marks_for_controls is a cruder form that gives one '?' per control, and shell_word
 * quotes its output for a shell.
 */
#include "text/visible_text.hpp"

#include <algorithm>
#include <cctype>

#include <cstdint>

namespace framelint::text {
namespace {

struct utf8_char {
    std::size_t length = 0;  // 0: the byte at the start is no valid UTF-8
    char32_t code = 0;
};

// The well-formed UTF-8 sequence at the start of text (no overlong forms, no
// surrogates, nothing above U+10FFFF), for a byte of 0x80 or more.
utf8_char decode_utf8(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    // The lead byte sets the length and the bits it carries. 0xC0 and 0xC1 can only start overlong
    // forms, and 0xF5 up would pass U+10FFFF, so both are rejected. Example: C3 A9 gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of text is invalid, so only its lead byte gets escaped.
    if (text.size() < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return {};
        }
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // lowest catches overlong forms that the lead ranges still admit: E0 80 80 decodes to 0, which
    // is below 0x800.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {length, code};
}

bool is_c1(char32_t code) { return code >= 0x80 && code <= 0x9F; }

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_hex_byte(std::string& to, const char* prefix, std::uint8_t value)
{
    to += prefix;
    to += hex_digits[value >> 4];
    to += hex_digits[value & 0x0Fu];
}

// The short name of a C0 byte, or 0 for one written as \xHH.
char c0_letter(std::uint8_t b)
{
    switch (b) {
    case 0x1B: return 'e';
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\v': return 'v';
    case '\r': return 'r';
    case '\n': return 'n';
    case '\t': return 't';
    default: return 0;
    }
}

// Only newline and tab count as layout; CR and the other controls are escaped even in layout form.
bool passes_as_layout(std::uint8_t b) { return b == '\n' || b == '\t'; }

}  // namespace

bool is_plain(std::string_view text, visible_form form)
{
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b >= 0x20 && b < 0x7F) {
            // In field form a backslash is doubled, so a shown "\x41" can only come from an
            // escaped byte, never from the text itself.
            if (b == '\\' && form == visible_form::field) {
                return false;
            }
            continue;
        }
        if (form == visible_form::layout && passes_as_layout(b)) {
            continue;
        }
        // Any byte of 0x80 or more counts as not plain, even in valid UTF-8, so append_visible
        // does the decoding.
        return false;  // a control byte, or one to decode as UTF-8
    }
    return true;
}

void append_visible(std::string& to, std::string_view text, visible_form form)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            if (b == '\\' && form == visible_form::field) {
                to += "\\\\";
            } else {
                to += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // DEL has no letter from c0_letter, so it is written as \x7F.
        if (b < 0x20 || b == 0x7F) {
            if (form == visible_form::layout && passes_as_layout(b)) {
                to += static_cast<char>(b);
            } else if (const char letter = c0_letter(b); letter != 0) {
                to += '\\';
                to += letter;
            } else {
                append_hex_byte(to, "\\x", b);
            }
            ++i;
            continue;
        }
        const utf8_char ch = decode_utf8(text.substr(i));
        // An invalid byte is escaped alone and the scan goes on at the next byte, so valid UTF-8
        // right after it still passes.
        if (ch.length == 0) {
            append_hex_byte(to, "\\x", b);
            ++i;
        } else if (is_c1(ch.code)) {
            append_hex_byte(to, "\\u00", static_cast<std::uint8_t>(ch.code));
            i += ch.length;
        } else {
            to.append(text.substr(i, ch.length));
            i += ch.length;
        }
    }
}

std::string question_marks_for_controls(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            shown += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
            ++i;
            continue;
        }
        const utf8_char ch = decode_utf8(text.substr(i));
        if (ch.length == 0) {
            // Not UTF-8: a Latin-1 letter passes; a lone C1 byte is a control.
            shown += b <= 0x9F ? '?' : static_cast<char>(b);
            ++i;
        } else {
            if (is_c1(ch.code)) {
                shown += '?';
            } else {
                shown.append(text.substr(i, ch.length));
            }
            i += ch.length;
        }
    }
    return shown;
}

std::string shell_word(std::string_view word)
{
    // An empty word is never plain, so it comes out as '' and the shell still reads one argument.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) != 0 || std::string_view("-_./=,:+~%@").find(ch) !=
                                                                          std::string_view::npos;
    });
    if (plain) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char ch : question_marks_for_controls(word)) {
        // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

}  // namespace framelint::text

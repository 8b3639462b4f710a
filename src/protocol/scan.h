// Argument scanning for protocol lines. Unlike sscanf these never overflow: a number too
// large for int saturates, and the caller learns whether the scan matched at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Whitespace as the C locale defines it; NUL bytes and everything else are token characters.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A cursor over one line.
struct Scanner {
    std::string_view text;
    size_t pos = 0;

    void SkipBlanks() {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
    }
    // Next whitespace-delimited token, or an empty view at the end of the line.
    std::string_view Token();
    // A decimal integer with optional sign after optional blanks, as "%d" reads it;
    // out-of-range values saturate to the int range. False when no digit is there.
    bool Int(int32_t& value);
    // One literal character, exactly at the cursor (no blank skipping, like a format literal).
    bool Literal(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // "%d,%d"
    bool IntPair(int32_t& a, int32_t& b) { return Int(a) && Literal(',') && Int(b); }
};

// The command word of a line, upper-cased in 'a'..'z' only; empty for a blank line.
std::string UpperWord(std::string_view line);

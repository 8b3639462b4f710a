/*
 * Moves a cursor along one line of text. Token and Int skip leading blanks and stop just after
 * what they took, so calls chain; a failed Int leaves its value unwritten.
 */
#include "protocol/scan.h"

#include <climits>
#include <string>

std::string_view Scanner::Token() {
    SkipBlanks();
    size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

bool Scanner::Int(int32_t& value) {
    SkipBlanks();
    size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
    int64_t magnitude = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Growth stops once past 2147483648, so the largest result, 21474836489, fits 64 bits;
        // further digits are still consumed.
        if (magnitude <= int64_t{INT32_MAX} + 1) magnitude = magnitude * 10 + (text[p] - '0');
        ++p;
    }
    int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    value = static_cast<int32_t>(v);
    pos = p;
    return true;
}

std::string UpperWord(std::string_view line) {
    Scanner s{line};
    std::string word(s.Token());
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return word;
}

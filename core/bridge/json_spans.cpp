#include "bridge/json_spans.h"

#include "bridge/json_chars.h"

#include <cstring>

namespace ostrel {
namespace {

bool continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Index past the string that opens at `open` (its closing quote included), or npos.
std::size_t stringEnd(std::string_view text, std::size_t open) {
    const char* data = text.data();
    std::size_t i = open + 1;
    while (i < text.size()) {
        const void* quote = std::memchr(data + i, '"', text.size() - i);
        if (!quote)
            return std::string_view::npos;
        const std::size_t q = std::size_t(static_cast<const char*>(quote) - data);
        // The quote ends the string unless an odd run of backslashes escapes it.
        std::size_t slashes = 0;
        while (q - slashes > open + 1 && data[q - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return q + 1;
        i = q + 1;
    }
    return std::string_view::npos;
}

} // namespace

std::optional<ByteListSpan> scanByteList(std::string_view text, std::size_t open) {
    const char* p = text.data() + open + 1;
    const char* const end = text.data() + text.size();
    ByteListSpan span;
    for (;;) {
        while (p < end && isJsonSpace(*p))
            ++p;
        if (p == end || *p < '0' || *p > '9')
            return std::nullopt;
        unsigned value = unsigned(*p++ - '0');
        if (value == 0) {
            if (p < end && *p >= '0' && *p <= '9')
                return std::nullopt; // a leading zero is not JSON
        } else {
            for (int digits = 1; p < end && *p >= '0' && *p <= '9'; ++digits) {
                if (digits == 3)
                    return std::nullopt; // over 255
                value = value * 10 + unsigned(*p++ - '0');
            }
            if (value > 255)
                return std::nullopt;
        }
        span.bytes.push_back(std::uint8_t(value));
        while (p < end && isJsonSpace(*p))
            ++p;
        if (p == end)
            return std::nullopt;
        if (*p == ']') {
            span.end = std::size_t(p + 1 - text.data());
            if (span.bytes.capacity() - span.bytes.size() > span.bytes.size() / 4)
                span.bytes.shrink_to_fit();
            return span;
        }
        if (*p != ',')
            return std::nullopt;
        ++p;
    }
}

namespace {

// The four hex digits at `p` (end at `end`), or -1.
long hex4(const unsigned char* p, const unsigned char* end) {
    if (end - p < 4)
        return -1;
    long value = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hexDigitValue(char(p[k]));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::optional<StringSpan> scanString(std::string_view text, std::size_t open) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = begin + open + 1;
    const auto* const end = begin + text.size();
    StringSpan span;
    // The value is never longer than its text; an unescaped run is copied whole.
    const std::size_t close = stringEnd(text, open);
    if (close == std::string_view::npos)
        return std::nullopt;
    span.value.reserve(close - open - 2);
    const unsigned char* run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        span.value.append(reinterpret_cast<const char*>(run), std::size_t(p - run));
        if (c == '"') {
            span.end = std::size_t(p + 1 - begin);
            return span;
        }
        if (c < 0x20)
            return std::nullopt;
        if (c == '\\') {
            if (end - p < 2)
                return std::nullopt;
            const unsigned char e = p[1];
            p += 2;
            switch (e) {
            case '"':
                span.value.push_back('"');
                break;
            case '\\':
                span.value.push_back('\\');
                break;
            case '/':
                span.value.push_back('/');
                break;
            case 'b':
                span.value.push_back('\b');
                break;
            case 'f':
                span.value.push_back('\f');
                break;
            case 'n':
                span.value.push_back('\n');
                break;
            case 'r':
                span.value.push_back('\r');
                break;
            case 't':
                span.value.push_back('\t');
                break;
            case 'u': {
                long cp = hex4(p, end);
                if (cp < 0)
                    return std::nullopt;
                p += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return std::nullopt; // a low surrogate first
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                        return std::nullopt;
                    const long low = hex4(p + 2, end);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::nullopt;
                    p += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(span.value, (unsigned long)cp);
                break;
            }
            default:
                return std::nullopt;
            }
            run = p;
            continue;
        }
        // RFC 3629's well-formed sequences, as the general parser checks them.
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return std::nullopt;
        }
        if (std::size_t(end - p) < length || p[1] < low || p[1] > high)
            return std::nullopt;
        for (std::size_t k = 2; k < length; ++k) {
            if (!continuation(p[k]))
                return std::nullopt;
        }
        run = p;
        p += length;
        // The sequence joins the run of bytes copied as they are.
        continue;
    }
    return std::nullopt;
}

JsonSpans findLongSpans(std::string_view text, std::size_t minLength) {
    JsonSpans spans;
    std::size_t arrays = 0;
    std::size_t strings = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t close = stringEnd(text, i);
            if (close == std::string_view::npos)
                break; // not JSON: the caller's parser says why
            const std::size_t next = skipJsonSpace(text, close);
            const bool isKey = next < text.size() && text[next] == ':';
            if (!isKey) {
                if (close - i >= minLength) {
                    if (auto string = scanString(text, i); string && string->end == close)
                        spans.strings.push_back({strings, i, close, std::move(string->value)});
                }
                ++strings;
            }
            i = close;
        } else if (c == '[') {
            const std::size_t first = skipJsonSpace(text, i + 1);
            if (first < text.size() && text[first] >= '0' && text[first] <= '9') {
                if (auto list = scanByteList(text, i)) {
                    if (list->end - i >= minLength)
                        spans.byteLists.push_back({arrays, i, list->end, std::move(list->bytes)});
                    ++arrays;
                    i = list->end;
                    continue;
                }
            }
            ++arrays;
            ++i;
        } else {
            ++i;
        }
    }
    return spans;
}

} // namespace ostrel

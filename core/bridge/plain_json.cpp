#include "bridge/plain_json.h"

#include "bridge/json_chars.h"

#include <cstddef>

namespace ostrel {
namespace {

// Integer and fraction digits together; far below what a double overflows at.
constexpr std::size_t kMaxDigits = 300;

class PlainScan {
public:
    explicit PlainScan(std::string_view text) : s_(text) {}

    bool document() {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return at_ == s_.size();
    }

private:
    std::string_view s_;
    std::size_t at_ = 0;

    bool more() const { return at_ < s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[at_]); }

    void skipSpace() { at_ = skipJsonSpace(s_, at_); }

    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    bool value(std::size_t depth) {
        if (!more())
            return false;
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object(std::size_t depth) {
        if (depth > kMaxJsonDepth)
            return false;
        ++at_;
        skipSpace();
        if (more() && peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!more() || peek() != '"' || !string())
                return false;
            skipSpace();
            if (!more() || peek() != ':')
                return false;
            ++at_;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (!more())
                return false;
            if (peek() == '}') {
                ++at_;
                return true;
            }
            if (peek() != ',')
                return false;
            ++at_;
        }
    }

    bool array(std::size_t depth) {
        if (depth > kMaxJsonDepth)
            return false;
        ++at_;
        skipSpace();
        if (more() && peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (!more())
                return false;
            if (peek() == ']') {
                ++at_;
                return true;
            }
            if (peek() != ',')
                return false;
            ++at_;
        }
    }

    // Continuation bytes of a UTF-8 sequence, the first within [low, high].
    bool continuation(std::size_t count, unsigned char low, unsigned char high) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!more())
                return false;
            const unsigned char c = peek();
            if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF))
                return false;
            ++at_;
        }
        return true;
    }

    // A well-formed UTF-8 sequence (Unicode's table of them) whose lead byte is at at_.
    bool utf8() {
        const unsigned char lead = peek();
        ++at_;
        if (lead >= 0xC2 && lead <= 0xDF)
            return continuation(1, 0x80, 0xBF);
        if (lead == 0xE0)
            return continuation(2, 0xA0, 0xBF);
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            return continuation(2, 0x80, 0xBF);
        if (lead == 0xED)
            return continuation(2, 0x80, 0x9F);
        if (lead == 0xF0)
            return continuation(3, 0x90, 0xBF);
        if (lead >= 0xF1 && lead <= 0xF3)
            return continuation(3, 0x80, 0xBF);
        if (lead == 0xF4)
            return continuation(3, 0x80, 0x8F);
        return false;
    }

    bool escape() {
        ++at_; // the backslash
        if (!more())
            return false;
        const unsigned char c = peek();
        ++at_;
        switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            if (at_ + 4 > s_.size())
                return false;
            unsigned code = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const unsigned char h = peek();
                if (hexDigitValue(char(h)) < 0)
                    return false;
                code = code * 16 + unsigned(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                ++at_;
            }
            return code < 0xD800 || code > 0xDFFF; // surrogate pairs are left to the parser
        }
        default:
            return false;
        }
    }

    bool string() {
        ++at_; // the opening quote
        while (more()) {
            const unsigned char c = peek();
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c >= 0x80) {
                if (!utf8())
                    return false;
            } else {
                ++at_;
            }
        }
        return false;
    }

    std::size_t digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at_;
        return at_ - start;
    }

    bool number() {
        if (more() && peek() == '-')
            ++at_;
        if (!more())
            return false;
        std::size_t count = 0;
        if (peek() == '0') {
            ++at_;
            count = 1;
        } else if (peek() >= '1' && peek() <= '9') {
            count = digits();
        } else {
            return false;
        }
        if (more() && peek() == '.') {
            ++at_;
            const std::size_t fraction = digits();
            if (fraction == 0)
                return false;
            count += fraction;
        }
        if (more() && (peek() == 'e' || peek() == 'E'))
            return false; // an exponent may overflow: the parser decides
        return count <= kMaxDigits;
    }
};

} // namespace

bool isPlainJson(std::string_view text) {
    return PlainScan(text).document();
}

} // namespace ostrel

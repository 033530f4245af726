// The direct parser's lexer: ANTLR's tokens for ostrelC (longest match, ties
// to the rule written first in the grammar), from the UTF-8 bytes.

#include "ostrelc/compiler/direct_parser.h"

#include <array>
#include <ostrelCLexer.h>

namespace ostrelc::detail {
namespace {

using L = ostrelc_parser::ostrelCLexer;

// Turns the source bytes into a token vector in one forward pass. lexDirect() holds the position,
// line and column; at each step it skips white space or a comment, or lets the first character
// pick between the identifier, number and punctuation scans. Those scans report a type and a
// length and leave the position alone, so lexDirect() is the one place that advances. Text that
// forms no token makes it return false, and the vector then holds a partial result.
struct Keyword {
    std::string_view text;
    std::size_t type;
};

// Matching is exact and case-sensitive, so "If" is a plain name. The texts are distinct, so the
// order of the entries does not affect the result. A new keyword also needs the array size raised.
constexpr std::array<Keyword, 22> kKeywords{{
    {"int", L::INT},
    {"uint", L::UINT},
    {"long", L::LONG},
    {"ulong", L::ULONG},
    {"float", L::FLOAT},
    {"const", L::CONST},
    {"alias", L::ALIAS},
    {"as", L::AS},
    {"static", L::STATIC},
    {"telemetry", L::TELEMETRY},
    {"attribute", L::ATTRIBUTE},
    {"shared", L::SHARED},
    {"calendar", L::CALENDAR},
    {"if", L::IFSTATEMENT},
    {"else", L::ELSESTATEMENT},
    {"while", L::WHILESTATEMENT},
    {"for", L::FORSTATEMENT},
    {"task", L::TASKSTATEMENT},
    {"function", L::FUNCSTATEMENT},
    {"return", L::RETURNSTATEMENT},
    {"slave", L::SLAVE},
    {"query", L::QUERY},
}};

// Plain ASCII ranges give the same answer in every locale, and for UTF-8 bytes that are negative
// where char is signed.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isIdStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdPart(char c) {
    return isIdStart(c) || isDigit(c);
}

std::size_t identifierType(std::string_view text) {
    // Runs on the complete identifier, so "integer" is a VARID and not INT followed by a name.
    for (const Keyword& k : kKeywords) {
        if (k.text == text) {
            return k.type;
        }
    }
    return L::VARID;
}

// Lookahead over the source that may run past its end: at() gives '\0' there, which no token rule
// accepts, so callers need no length checks of their own.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    std::size_t size() const { return s_.size(); }
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    // Counts accepted characters from i on; 0 when i is at or past the end.
    std::size_t run(std::size_t i, bool (*accepts)(char)) const {
        std::size_t n = 0;
        while (i + n < s_.size() && accepts(s_[i + n])) {
            ++n;
        }
        return n;
    }

    // The longest number-like token at i (a digit): its type and length.
    std::pair<std::size_t, std::size_t> number(std::size_t i) const {
        const std::size_t digits = run(i, isDigit);
        std::size_t type = L::DECLITERAL;
        std::size_t length = digits;
        // Each candidate is offered in turn and must be strictly longer to win. "123" is also
        // three hex digits, but that tie leaves it a DECLITERAL; "12AB" becomes a MACLITERAL of
        // length 4, and so does "1e5" with length 3.
        const auto take = [&](std::size_t t, std::size_t n) {
            if (n > length) { // a tie keeps the rule written first
                type = t;
                length = n;
            }
        };
        // IPLITERAL: four dot-separated digit groups.
        std::size_t ip = digits;
        int groups = 1;
        while (groups < 4 && at(i + ip) == '.' && isDigit(at(i + ip + 1))) {
            ip += 1 + run(i + ip + 1, isDigit);
            ++groups;
        }
        if (groups == 4) {
            take(L::IPLITERAL, ip);
        }
        // FLOATLITERAL: digits '.' digits.
        if (at(i + digits) == '.' && isDigit(at(i + digits + 1))) {
            take(L::FLOATLITERAL, digits + 1 + run(i + digits + 1, isDigit));
        }
        // HEXLITERAL: '0' [xX] hex digits.
        if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && isHexDigit(at(i + 2))) {
            take(L::HEXLITERAL, 2 + run(i + 2, isHexDigit));
        }
        take(L::MACLITERAL, run(i, isHexDigit));
        return {type, length};
    }

private:
    std::string_view s_;
};

// Operators and punctuation: type and length at i, or length 0.
std::pair<std::size_t, std::size_t> punctuation(char c, char next) {
    // Two-character operators are tried first, so "a+++b" gives "++" and then "+". Compound
    // assignments are not tokens here: "+=" comes out as "+" and "=".
    switch (c) {
    case '.':
        return {L::T__0, 1};
    case '+':
        return next == '+' ? std::pair{std::size_t{L::T__18}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__1}, std::size_t{1}};
    case '*':
        return {L::T__2, 1};
    case '/':
        return {L::T__3, 1};
    case '%':
        return {L::T__4, 1};
    case '|':
        return next == '|' ? std::pair{std::size_t{L::T__8}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__5}, std::size_t{1}};
    case '&':
        return next == '&' ? std::pair{std::size_t{L::T__9}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__6}, std::size_t{1}};
    case '^':
        return {L::T__7, 1};
    case '=':
        return next == '=' ? std::pair{std::size_t{L::T__10}, std::size_t{2}}
                           : std::pair{std::size_t{L::ASSIGN}, std::size_t{1}};
    case '!':
        return next == '=' ? std::pair{std::size_t{L::T__11}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__16}, std::size_t{1}};
    case '<':
        return next == '=' ? std::pair{std::size_t{L::T__14}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__12}, std::size_t{1}};
    case '>':
        return next == '=' ? std::pair{std::size_t{L::T__15}, std::size_t{2}}
                           : std::pair{std::size_t{L::T__13}, std::size_t{1}};
    case '~':
        return {L::T__17, 1};
    case '-':
        return next == '-' ? std::pair{std::size_t{L::T__19}, std::size_t{2}}
                           : std::pair{std::size_t{L::MINUS}, std::size_t{1}};
    case ';':
        return {L::SEMI, 1};
    case ',':
        return {L::COMMA, 1};
    case '{':
        return {L::LBRACE, 1};
    case '}':
        return {L::RBRACE, 1};
    case '(':
        return {L::LPAREN, 1};
    case ')':
        return {L::RPAREN, 1};
    case '[':
        return {L::LBRACK, 1};
    case ']':
        return {L::RBRACK, 1};
    default:
        return {0, 0};
    }
}

} // namespace

bool lexDirect(std::string_view source, std::vector<SourceToken>& tokens) {
    const Scanner scan(source);
    tokens.clear();
    // A guess of one token per three bytes, plus the end token; a denser source makes the vector
    // grow.
    tokens.reserve(source.size() / 3 + 1);
    std::size_t line = 1;
    std::size_t column = 0; // code points since the line's start
    std::size_t i = 0;
    // Skipped text: advances line and column over bytes [i, end).
    const auto skip = [&](std::size_t end) {
        for (; i < end; ++i) {
            // Continuation bytes (10xxxxxx) do not count as columns: "é" is C3 A9, and only C3
            // adds one.
            const auto b = static_cast<unsigned char>(source[i]);
            if (b == '\n') {
                ++line;
                column = 0;
            } else if ((b & 0xC0) != 0x80) {
                ++column;
            }
        }
    };
    while (i < source.size()) {
        const char c = source[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            skip(i + 1);
            continue;
        }
        if (c == '/' && scan.at(i + 1) == '/') {
            std::size_t end = i + 2;
            // Stops before the line end, which the white-space branch then consumes so that the
            // line is counted there.
            while (end < source.size() && source[end] != '\n' && source[end] != '\r') {
                ++end;
            }
            skip(end);
            continue;
        }
        if (c == '/' && scan.at(i + 1) == '*') {
            const std::size_t close = source.find("*/", i + 2);
            if (close == std::string_view::npos) {
                return false; // ANTLR lexes it as "/" "*" ...: a syntax error
            }
            skip(close + 2);
            continue;
        }
        std::size_t type = 0;
        std::size_t length = 0;
        if (isIdStart(c)) {
            length = 1 + scan.run(i + 1, isIdPart);
            type = identifierType(source.substr(i, length));
        } else if (isDigit(c)) {
            std::tie(type, length) = scan.number(i);
        } else { // a hex letter starts an identifier, never a MACLITERAL (ties go to VARID)
            std::tie(type, length) = punctuation(c, scan.at(i + 1));
        }
        if (length == 0) {
            return false; // a character that starts no token: a lexer error
        }
        // tokens.size() is read before the element is added, so it is the new token's zero-based
        // index.
        tokens.emplace_back(type, source.substr(i, length), line, column, tokens.size(), i);
        i += length;
        column += length; // tokens are ASCII
    }
    // The parser clamps its lookahead to the last token, so this end token must be present even
    // for an empty source.
    tokens.emplace_back(antlr4::Token::EOF, std::string_view(), line, column, tokens.size(),
                        source.size());
    return true;
}

} // namespace ostrelc::detail

#pragma once

// Decisions of the grammar taken from the tokens alone (see IfOracle).

#include <antlr4-runtime.h>
#include <optional>
#include <ostrelCLexer.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrelc::detail {

// Decides the if statement at a token the way the grammar does for a valid
// program (an "else" belongs to the nearest if that has none), from the
// tokens alone: the if has an else when the token after its then-statement
// is "else". A statement's extent is read by matching brackets, so every if
// is decided in constant time after one linear scan, where ANTLR's own
// prediction reads every then-statement to its end (with full context at
// every else), which is quadratic in nesting and chain length. Only valid
// programs keep the result of a parse that used it (a parse with errors is
// repeated with ANTLR's prediction), so malformed statements only need to
// end in "unknown".
//
// It also decides how many arguments a call has (functionParams: none, one,
// or one and more) from the token after the first argument, found by
// skipping bracketed groups, where ANTLR's prediction reads the whole first
// argument (quadratic in the nesting of calls).
class IfOracle {
    using ostrelCLexer = ostrelc_parser::ostrelCLexer;

public:
    explicit IfOracle(std::vector<antlr4::Token*> tokens)
        : tokens_(std::move(tokens)), closer_(tokens_.size(), kNoMatch) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const std::size_t t = type(i);
            if (t == ostrelCLexer::LPAREN || t == ostrelCLexer::LBRACK) {
                open.push_back(i);
            } else if (t == ostrelCLexer::RPAREN || t == ostrelCLexer::RBRACK) {
                const std::size_t opener =
                    t == ostrelCLexer::RPAREN ? ostrelCLexer::LPAREN : ostrelCLexer::LBRACK;
                if (!open.empty() && type(open.back()) == opener) {
                    closer_[open.back()] = i;
                    open.pop_back();
                } else {
                    open.clear(); // unbalanced: nothing before it is matched
                }
            }
        }
    }

    // 3 (no argument), 1 (one) or 2 (more) for the argument list starting at
    // token `index`; nullopt when its brackets do not match.
    std::optional<std::size_t> predictArguments(std::size_t index) const {
        if (type(index) == ostrelCLexer::RPAREN) {
            return 3;
        }
        for (std::size_t i = index;;) {
            switch (type(i)) {
            case ostrelCLexer::LPAREN:
            case ostrelCLexer::LBRACK:
                if (closer_[i] == kNoMatch) {
                    return std::nullopt;
                }
                i = closer_[i] + 1;
                break;
            case ostrelCLexer::COMMA:
                return 2;
            case ostrelCLexer::RPAREN:
                return 1;
            case ostrelCLexer::RBRACK:
            case ostrelCLexer::LBRACE:
            case ostrelCLexer::RBRACE:
            case ostrelCLexer::SEMI:
            case antlr4::Token::EOF:
                return std::nullopt;
            default:
                ++i;
                break;
            }
        }
    }

    // 1 (without else) or 2 (with else) for the if at token `index`;
    // nullopt when its statement is not well-formed as far as brackets go.
    std::optional<std::size_t> predict(std::size_t index) {
        if (const auto it = alternative_.find(index); it != alternative_.end()) {
            return it->second;
        }
        if (failed_.contains(index) || type(index) != ostrelCLexer::IFSTATEMENT) {
            return std::nullopt;
        }
        scanStatement(index);
        if (const auto it = alternative_.find(index); it != alternative_.end()) {
            return it->second;
        }
        return std::nullopt;
    }

private:
    std::size_t type(std::size_t i) const {
        return i < tokens_.size() ? tokens_[i]->getType() : antlr4::Token::EOF;
    }

    // After the ")" that matches the "(" at i.
    std::optional<std::size_t> skipParens(std::size_t i) const {
        if (type(i) != ostrelCLexer::LPAREN) {
            return std::nullopt;
        }
        std::size_t depth = 0;
        for (;; ++i) {
            switch (type(i)) {
            case ostrelCLexer::LPAREN:
                ++depth;
                break;
            case ostrelCLexer::RPAREN:
                if (--depth == 0) {
                    return i + 1;
                }
                break;
            case ostrelCLexer::LBRACE:
            case ostrelCLexer::RBRACE:
            case ostrelCLexer::SEMI:
            case antlr4::Token::EOF:
                return std::nullopt;
            default:
                break;
            }
        }
    }

    // After the "}" that matches the "{" at i.
    std::optional<std::size_t> skipBraces(std::size_t i) const {
        if (type(i) != ostrelCLexer::LBRACE) {
            return std::nullopt;
        }
        std::size_t depth = 0;
        for (;; ++i) {
            switch (type(i)) {
            case ostrelCLexer::LBRACE:
                ++depth;
                break;
            case ostrelCLexer::RBRACE:
                if (--depth == 0) {
                    return i + 1;
                }
                break;
            case antlr4::Token::EOF:
                return std::nullopt;
            default:
                break;
            }
        }
    }

    // After the ";" that ends the expression statement starting at i.
    std::optional<std::size_t> skipToSemicolon(std::size_t i) const {
        for (;; ++i) {
            switch (type(i)) {
            case ostrelCLexer::SEMI:
                return i + 1;
            case ostrelCLexer::LBRACE:
            case ostrelCLexer::RBRACE:
            case antlr4::Token::EOF:
                return std::nullopt;
            default:
                break;
            }
        }
    }

    // Reads the statement at `start` (an if), deciding every if inside it.
    void scanStatement(std::size_t start) {
        std::vector<std::size_t> openIfs; // ifs whose then-statement is being read
        std::vector<bool> isIf;           // per open construct: an if, or a while/for
        std::size_t i = start;
        const auto fail = [&] {
            for (std::size_t k = 0; k < openIfs.size(); ++k) {
                if (isIf[k]) {
                    failed_.insert(openIfs[k]);
                }
            }
        };
        for (;;) {
            std::optional<std::size_t> end;
            switch (type(i)) {
            case ostrelCLexer::IFSTATEMENT:
            case ostrelCLexer::WHILESTATEMENT:
            case ostrelCLexer::FORSTATEMENT:
                openIfs.push_back(i);
                isIf.push_back(type(i) == ostrelCLexer::IFSTATEMENT);
                if (const auto body = skipParens(i + 1)) {
                    i = *body;
                    continue; // read the then-statement or body
                }
                fail();
                return;
            case ostrelCLexer::TASKSTATEMENT:
                end = skipBraces(i + 1);
                break;
            case ostrelCLexer::LBRACE:
                end = skipBraces(i);
                break;
            case ostrelCLexer::RETURNSTATEMENT:
                end = skipToSemicolon(i + 1);
                break;
            case ostrelCLexer::VARID:
            case L_INCREMENT:
            case L_DECREMENT:
                end = skipToSemicolon(i);
                while (end && type(*end) == ostrelCLexer::SEMI) {
                    ++*end;
                }
                break;
            default:
                break;
            }
            if (!end) {
                fail();
                return;
            }
            i = *end;
            // The statement ended: so did every construct it closes, up to an
            // if followed by "else", whose else-statement is read next.
            bool elseFollows = false;
            while (!openIfs.empty()) {
                const std::size_t at = openIfs.back();
                const bool anIf = isIf.back();
                openIfs.pop_back();
                isIf.pop_back();
                if (anIf) {
                    if (type(i) == ostrelCLexer::ELSESTATEMENT) {
                        alternative_[at] = 2;
                        ++i;
                        elseFollows = true;
                        break;
                    }
                    alternative_[at] = 1;
                }
            }
            if (!elseFollows) {
                return;
            }
        }
    }

    static constexpr std::size_t L_INCREMENT = ostrelCLexer::T__18; // "++"
    static constexpr std::size_t L_DECREMENT = ostrelCLexer::T__19; // "--"

    static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

    std::vector<antlr4::Token*> tokens_; // the token stream's (its getTokens() is a copy)
    std::vector<std::size_t> closer_;    // per "(" or "[": its match, or kNoMatch
    std::unordered_map<std::size_t, std::size_t> alternative_;
    std::unordered_set<std::size_t> failed_;
};

} // namespace ostrelc::detail

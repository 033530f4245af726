#include "ostrelc/compiler/nesting.h"

#include <algorithm>
#include <ostrelCLexer.h>

namespace ostrelc::detail {
namespace {

using L = ostrelc_parser::ostrelCLexer;

// Token types of the implicit operator tokens, in grammar order.
constexpr std::size_t kNot = L::T__16;   // "!"
constexpr std::size_t kTilde = L::T__17; // "~"
constexpr std::size_t kIncrement = L::T__18;
constexpr std::size_t kDecrement = L::T__19;

struct Level {
    int open = 0;         // cost of the bracket that opened this level
    int chain = 0;        // if/while/for/task keywords of unfinished statements
    int elses = 0;        // "else" keywords of unfinished statements
    int prefix = 0;       // prefix operators of the current run
    int items = 0;        // list elements so far
    int openIfs = 0;      // if statements whose then-statement has not ended
    bool bracket = false; // opened by "(" or "["

    long cost() const {
        return open + long{chain} * kControlCost + long{elses} * kElseCost +
               long{prefix} * kPrefixCost + long{items} * kListItemCost;
    }
};

// Tokens after which a "-" is a binary operator.
bool endsOperand(std::size_t type) {
    switch (type) {
    case L::VARID:
    case L::DECLITERAL:
    case L::FLOATLITERAL:
    case L::HEXLITERAL:
    case L::IPLITERAL:
    case L::MACLITERAL:
    case L::RPAREN:
    case L::RBRACK:
    case kIncrement:
    case kDecrement:
        return true;
    default:
        return false;
    }
}

class Scanner {
public:
    explicit Scanner(const std::vector<antlr4::Token*>& tokens) : tokens_(tokens), levels_(1) {}

    SourceShape run() {
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            step(i);
            shape_.deepest = std::max(shape_.deepest, depth_);
            if (depth_ > kNestingBudget && shape_.tooDeepAt == 0) {
                shape_.tooDeepAt = tokens_[i]->getLine();
            }
            shape_.lookahead += openIfs_ + openBrackets_;
            if ((shape_.lookahead > kLookaheadBudget || openIfs_ > kMaxOpenIfs) &&
                shape_.tooMuchLookaheadAt == 0) {
                shape_.tooMuchLookaheadAt = tokens_[i]->getLine();
            }
            previous_ = tokens_[i]->getType();
        }
        return shape_;
    }

private:
    std::size_t nextType(std::size_t i) const {
        return i + 1 < tokens_.size() ? tokens_[i + 1]->getType() : antlr4::Token::EOF;
    }

    // Replaces the innermost level by `next`, keeping the totals in step.
    void update(const Level& next) {
        depth_ += next.cost() - levels_.back().cost();
        openIfs_ += next.openIfs - levels_.back().openIfs;
        levels_.back() = next;
    }

    // A statement of the innermost level ended. Before an "else" only the
    // innermost open if is complete (it takes the else); otherwise every
    // statement of the level is.
    void statementEnd(Level level, bool elseFollows) {
        if (elseFollows) {
            level.openIfs = std::max(0, level.openIfs - 1);
        } else {
            level.chain = 0;
            level.elses = 0;
            level.openIfs = 0;
        }
        level.prefix = 0;
        update(level);
    }

    void step(std::size_t i) {
        const std::size_t type = tokens_[i]->getType();
        Level level = levels_.back();
        switch (type) {
        case L::LPAREN:
        case L::LBRACK:
        case L::LBRACE: {
            Level inner;
            inner.bracket = type != L::LBRACE;
            inner.open = inner.bracket ? kBracketCost : kBraceCost;
            levels_.push_back(inner);
            depth_ += inner.cost();
            openBrackets_ += inner.bracket ? 1 : 0;
            break;
        }
        case L::RPAREN:
        case L::RBRACK:
        case L::RBRACE:
            if (levels_.size() > 1) {
                depth_ -= levels_.back().cost();
                openIfs_ -= levels_.back().openIfs;
                openBrackets_ -= levels_.back().bracket ? 1 : 0;
                levels_.pop_back();
            }
            if (type == L::RBRACE) {
                // A closing brace ends the statement it belongs to.
                statementEnd(levels_.back(), nextType(i) == L::ELSESTATEMENT);
            }
            break;
        case L::SEMI:
            level.items = 0;
            statementEnd(level, nextType(i) == L::ELSESTATEMENT);
            break;
        case L::COMMA:
            ++level.items;
            level.prefix = 0;
            update(level);
            break;
        case L::ELSESTATEMENT:
            ++level.elses;
            level.prefix = 0;
            update(level);
            break;
        case L::IFSTATEMENT:
            ++level.openIfs;
            [[fallthrough]];
        case L::WHILESTATEMENT:
        case L::FORSTATEMENT:
        case L::TASKSTATEMENT:
            ++level.chain;
            level.prefix = 0;
            update(level);
            break;
        case kNot:
        case kTilde:
            ++level.prefix;
            update(level);
            break;
        case L::MINUS:
            if (endsOperand(previous_)) {
                level.prefix = 0;
            } else {
                ++level.prefix;
            }
            update(level);
            break;
        default:
            if (type != L::VARID && !endsOperand(type) && level.prefix != 0) {
                // A binary operator or "=": the prefix run before it has ended.
                level.prefix = 0;
                update(level);
            }
            break;
        }
    }

    const std::vector<antlr4::Token*>& tokens_;
    std::vector<Level> levels_;
    long depth_ = 0;
    long long openIfs_ = 0;
    long long openBrackets_ = 0;
    std::size_t previous_ = antlr4::Token::INVALID_TYPE;
    SourceShape shape_;
};

} // namespace

SourceShape measureSource(const std::vector<antlr4::Token*>& tokens) {
    return Scanner(tokens).run();
}

} // namespace ostrelc::detail

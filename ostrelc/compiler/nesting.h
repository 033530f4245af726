#pragma once

// What the parser would have to do with a token sequence, estimated before
// parsing, so that input the parser cannot follow ends in an error instead of
// exhausting the stack or the patience of the user.
//
// Depth. ANTLR parses by recursive descent and its adaptive prediction
// recurses as deep again on nested input. The estimate is a sum of costs,
// roughly in units of 256 bytes of stack (measured on x86-64 at -O2, parse and
// code generation together): every open "(" or "[" costs kBracketCost (a
// parenthesised expression passes through the eleven expression rules, about
// 2.3-3 KiB), every open "{" kBraceCost; within one bracket level, each
// if/while/for/task keyword of statements that have not ended yet costs
// kControlCost (about 1.2 KiB), each "else" of such a chain kElseCost, each
// prefix operator of a run ("!", "~", unary "-") kPrefixCost, and each list
// element so far (every ",") kListItemCost. A source whose estimate exceeds
// kNestingBudget anywhere (about 512 KiB) is refused. That allows, for example,
// 170 nested parentheses, 1024 nested blocks, 341 nested statements, 256
// chained else-ifs or a 2048-element initialiser list.
//
// Lookahead. Some decisions of the grammar can only be taken after reading a
// whole construct: whether an if has an else is known after its entire
// then-statement, which kind of element access or assignment "v[...]" is after
// the closing "]", how many arguments a call has after each argument. Each
// token is so read once by the parser and once more by every such decision
// still open around it; on nested input that is quadratic, and a prediction
// step that meets a new configuration costs tens of microseconds. The
// estimate counts, for every token, the if statements whose then-statement
// contains it and the open "(" and "[" around it. A source whose total exceeds
// kLookaheadBudget, or that nests more than kMaxOpenIfs if statements (a step
// also costs more the deeper the nesting), is refused. Ordinary scripts stay
// far below both: a script filling the whole program memory, with if/else
// statements two deep, totals about 3400. The worst inputs found that stay
// within both limits (random nests mixing if, else, while, for and indices)
// parse in about 3 to 4 s.

#include <antlr4-runtime.h>
#include <cstddef>
#include <vector>

namespace ostrelc::detail {

inline constexpr int kBracketCost = 12;
inline constexpr int kBraceCost = 2;
inline constexpr int kControlCost = 6;
inline constexpr int kElseCost = 2;
inline constexpr int kPrefixCost = 1;
inline constexpr int kListItemCost = 1;
inline constexpr long kNestingBudget = 2048;
inline constexpr long long kLookaheadBudget = 40000;
inline constexpr long long kMaxOpenIfs = 64;

struct SourceShape {
    long deepest = 0;                   // the largest depth estimate
    std::size_t tooDeepAt = 0;          // line of the first token over kNestingBudget, 0 if none
    long long lookahead = 0;            // the lookahead estimate of the whole sequence
    std::size_t tooMuchLookaheadAt = 0; // line where it passed kLookaheadBudget or
                                        // kMaxOpenIfs, 0 if never
};

SourceShape measureSource(const std::vector<antlr4::Token*>& tokens);

} // namespace ostrelc::detail

#pragma once

// Lexing and parsing of ostrelC sources: the depth limit, the collection of
// syntax errors and the prediction caches shared by all compiles of a process.

#include "ostrelc/compiler/compile.h"

#include <antlr4-runtime.h>
#include <memory>
#include <ostrelCLexer.h>
#include <ostrelCParser.h>
#include <string>
#include <vector>

namespace ostrelc::detail {

enum class ParseStrategy {
    // Parse with SLL prediction and bail out at the first error; only then
    // parse again with full LL prediction and the default error recovery.
    // A successful SLL parse gives the tree LL would give, and errors are
    // reported exactly as by LlOnly.
    SllThenLl,
    // One pass with full LL prediction and the default error recovery.
    LlOnly,
    // LlOnly when the source contains "else", else SllThenLl. SLL prediction
    // cannot choose between the two if alternatives at an "else" (its
    // context-free follow set contains "else"), so with an "else" in the
    // source the SLL pass always fails and would only add its own cost.
    ElseAware,
};

// What compileScript() uses (see the benchmark in ostrelc/bench).
inline constexpr ParseStrategy kDefaultParseStrategy = ParseStrategy::ElseAware;

// The warmed-up prediction state of the parser (one DFA per decision, and the
// context cache the DFA states refer to). ANTLR learns it while parsing; it is
// shared by all compiles of the process and dropped when it grows too large.
struct PredictionCaches {
    explicit PredictionCaches(const antlr4::atn::ATN& atn);
    std::size_t dfaStates() const;

    std::vector<antlr4::dfa::DFA> decisionToDFA;
    antlr4::atn::PredictionContextCache contextCache;
};

// Once the shared DFA holds more states than this after a parse, the next
// parse starts from empty caches. Ordinary scripts leave a few hundred states;
// a state costs about 6 KiB on deeply nested input, so the caches stay below
// about 64 MiB whatever the process compiles.
inline constexpr std::size_t kMaxSharedDfaStates = 10000;

// The parse of one source. The parse tree belongs to `parser`; members are
// destroyed in reverse order, the parser first.
struct ParsedSource {
    std::unique_ptr<antlr4::ANTLRInputStream> input;
    std::unique_ptr<ostrelc_parser::ostrelCLexer> lexer;
    std::unique_ptr<antlr4::CommonTokenStream> tokens;
    std::shared_ptr<PredictionCaches> caches;
    std::unique_ptr<ostrelc_parser::ostrelCParser> parser;
    ostrelc_parser::ostrelCParser::ProgramContext* tree = nullptr; // null when not parsed
    std::vector<CompileError> errors;
    bool reparsedWithLl = false; // an SLL pass was made and failed
    long long lookahead = 0;     // the lookahead estimate of nesting.h
};

// Parses a valid UTF-8 source. On return either `errors` is non-empty or
// `tree` is the program. Sources over kMaxSourceBytes, and sources nested
// deeper or needing more lookahead than the parser can follow in reasonable
// time and stack (see nesting.h), fail before parsing.
ParsedSource parseSource(const std::string& utf8Source,
                         ParseStrategy strategy = kDefaultParseStrategy);

// Drops the shared prediction caches, so that the next parse starts as cold as
// the first one of a process (benchmarks).
void dropPredictionCaches();

// States in the shared DFA (0 before the first parse).
std::size_t sharedDfaStates();

// Replaces kMaxSharedDfaStates (tests use a small limit to see the caches
// dropped); returns the previous limit.
std::size_t setSharedDfaStateLimit(std::size_t limit);

} // namespace ostrelc::detail

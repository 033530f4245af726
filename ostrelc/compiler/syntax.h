#pragma once

// Lexing and parsing of ostrelC sources: the depth limit, the collection of
// syntax errors and the prediction caches shared by all compiles of a process.

#include "ostrelc/compiler/compile.h"
#include "ostrelc/compiler/direct_parser.h"

#include <antlr4-runtime.h>
#include <cstdint>
#include <memory>
#include <ostrelCLexer.h>
#include <ostrelCParser.h>
#include <string>
#include <vector>

namespace ostrelc::detail {

// Thrown once an error list is full (kMaxErrors); the closing entry is
// already in the list. Not a std::exception, so that nothing on the way mistakes
// it for an internal failure.
struct TooManyErrors {};

// Appends {message, line} to `errors`, or, when the list already holds
// kMaxErrors errors, the closing "too many errors" entry, and throws
// TooManyErrors.
void addError(std::vector<CompileError>& errors, std::string message, int line);

enum class ParseStrategy {
    // Parse with SLL prediction and bail out at the first error; only then
    // parse again with full LL prediction and the default error recovery.
    // A successful SLL parse gives the tree LL would give, and errors are
    // reported exactly as by LlOnly.
    SllThenLl,
    // One pass with full LL prediction and the default error recovery.
    LlOnly,
    // SllThenLl with the if/else decision taken from the tokens: an if has an
    // else when "else" follows its then-statement (the nearest if takes it).
    // ANTLR's own prediction cannot take that decision at an "else" without
    // the full context (so the SLL pass fails at the first else), and reads
    // every then-statement to its end, quadratic in nesting and in the length
    // of else-if chains. Errors still come from an LL pass alone.
    ElseAware,
    // The direct parser (direct_parser.h), which builds ANTLR's tree for the
    // programs it accepts; ElseAware for every other source. It takes no lock:
    // compiles it accepts parse side by side.
    Direct,
};

// What compileScript() uses (see the benchmark in ostrelc/bench).
inline constexpr ParseStrategy kDefaultParseStrategy = ParseStrategy::Direct;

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

// The parse of one source. The parse tree belongs to `parser`, or to `direct`
// when the direct parser made it; members are destroyed in reverse order, the
// parser first.
struct ParsedSource {
    std::unique_ptr<DirectParse> direct;
    std::unique_ptr<antlr4::ANTLRInputStream> input;
    std::unique_ptr<ostrelc_parser::ostrelCLexer> lexer;
    std::unique_ptr<antlr4::CommonTokenStream> tokens;
    std::shared_ptr<PredictionCaches> caches;
    std::unique_ptr<ostrelc_parser::ostrelCParser> parser;
    ostrelc_parser::ostrelCParser::ProgramContext* tree = nullptr; // null when not parsed
    std::vector<CompileError> errors;
    bool reparsedWithLl = false;      // an SLL pass was made and failed
    std::uint64_t predictionSteps = 0; // closure steps of the prediction (limits.h)
    std::size_t deepestStack = 0;      // bytes of stack in use at the deepest check
};

// Parses a valid UTF-8 source. On return either `errors` is non-empty or
// `tree` is the program. Sources over kMaxSourceBytes fail before parsing;
// a parse that passes the stack or work limits of limits.h ends with one
// error. Runs under those limits (on a thread of its own unless the caller
// already has them).
ParsedSource parseSource(const std::string& utf8Source,
                         ParseStrategy strategy = kDefaultParseStrategy);

// Frees a parse, or keeps it until the process exits after
// leaveParseTreesToExit() (compile.h).
void retireParse(ParsedSource& parsed);

// Drops the shared prediction caches, so that the next parse starts as cold as
// the first one of a process (benchmarks).
void dropPredictionCaches();

// States in the shared DFA (0 before the first parse).
std::size_t sharedDfaStates();

// Replaces kMaxSharedDfaStates (tests use a small limit to see the caches
// dropped); returns the previous limit.
std::size_t setSharedDfaStateLimit(std::size_t limit);

} // namespace ostrelc::detail

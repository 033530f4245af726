#include "ostrelc/compiler/syntax.h"

#include "ostrelc/compiler/limits.h"
#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/token_oracle.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ostrelc::detail {
namespace {

using ostrelc_parser::ostrelCLexer;
using ostrelc_parser::ostrelCParser;

// Errors of one parse, collected from both the lexer and the parser and placed
// on lines as the Script page expects them:
// - "missing ..." and "mismatched input ..." go to the line of the token
//   before the offending one when that is an earlier line (a missing ";" is
//   reported on the line that lacks it);
// - a "no viable alternative" whose decision started on an earlier line is
//   reported on every line from there to the offending token (fewer than 30
//   lines), else on the line where the decision started.
class CollectingErrorListener : public antlr4::BaseErrorListener {
public:
    explicit CollectingErrorListener(std::vector<CompileError>& errors) : errors_(errors) {}

    void setTokens(antlr4::TokenStream* tokens) { tokens_ = tokens; }

    void syntaxError(antlr4::Recognizer*, antlr4::Token* offendingSymbol, size_t line, size_t,
                     const std::string& msg, std::exception_ptr e) override {
        const std::string message = msg.empty() ? "Syntax error" : msg;
        std::size_t reportLine = line;
        if (message.starts_with("missing") || message.starts_with("mismatched input")) {
            if (offendingSymbol != nullptr && tokens_ != nullptr) {
                const std::size_t index = offendingSymbol->getTokenIndex();
                if (index != INVALID_INDEX && index > 0 && index - 1 < tokens_->size()) {
                    const antlr4::Token* before = tokens_->get(index - 1);
                    if (before != nullptr && before->getLine() > 0 && before->getLine() < line) {
                        reportLine = before->getLine();
                    }
                }
            }
        } else if (e) {
            std::size_t start = 0;
            bool noViableAlternative = false;
            try {
                std::rethrow_exception(e);
            } catch (const antlr4::NoViableAltException& nva) {
                noViableAlternative = true;
                if (nva.getStartToken() != nullptr) {
                    start = nva.getStartToken()->getLine();
                }
            } catch (...) {
            }
            if (noViableAlternative && start > 0) {
                if (start < line && line - start < 30) {
                    for (std::size_t l = start; l <= line; ++l) {
                        add(message, l);
                    }
                    return;
                }
                reportLine = start;
            }
        }
        add(message, reportLine);
    }

private:
    void add(const std::string& message, std::size_t line) {
        addError(errors_, message, static_cast<int>(line));
    }

    std::vector<CompileError>& errors_;
    antlr4::TokenStream* tokens_ = nullptr;
};

// Notes that the lexer found characters that form no token.
class LexerErrorFlag : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t, size_t, const std::string&,
                     std::exception_ptr) override {
        raised = true;
    }
    bool raised = false;
};

// Parses are serialised: the shared DFA is only touched by one parser at a
// time, and may be replaced between parses.
std::mutex gParseMutex;
std::shared_ptr<PredictionCaches> gCaches;
std::size_t gMaxDfaStates = kMaxSharedDfaStates;

// The decision of a rule that has exactly one (ifStatement, functionParams).
std::size_t decisionOf(const antlr4::atn::ATN& atn, std::size_t rule) {
    for (std::size_t d = 0; d < atn.getNumberOfDecisions(); ++d) {
        if (atn.getDecisionState(d)->ruleIndex == rule) {
            return d;
        }
    }
    return static_cast<std::size_t>(-1);
}

// The parser with the stack checked on every rule it enters (the rules
// recurse as deep as the input nests).
class GuardedParser : public ostrelCParser {
public:
    using ostrelCParser::ostrelCParser;

    void enterRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex) override {
        CompileLimits::checkStack();
        ostrelCParser::enterRule(localctx, state, ruleIndex);
    }
    void enterRecursionRule(antlr4::ParserRuleContext* localctx, size_t state, size_t ruleIndex,
                            int precedence) override {
        CompileLimits::checkStack();
        ostrelCParser::enterRecursionRule(localctx, state, ruleIndex, precedence);
    }
    void pushNewRecursionContext(antlr4::ParserRuleContext* localctx, size_t state,
                                 size_t ruleIndex) override {
        CompileLimits::checkStack();
        ostrelCParser::pushNewRecursionContext(localctx, state, ruleIndex);
    }
};

// Adaptive prediction with every closure step counted (and the stack checked:
// the closure recurses through the rule stack it predicts over).
class GuardedSimulator : public antlr4::atn::ParserATNSimulator {
public:
    using antlr4::atn::ParserATNSimulator::ParserATNSimulator;

    // Takes the if decision from `oracle` where it can (null: never).
    void useIfOracle(IfOracle* oracle) {
        oracle_ = oracle;
        ifDecision_ = decisionOf(atn, ostrelCParser::RuleIfStatement);
        argumentsDecision_ = decisionOf(atn, ostrelCParser::RuleFunctionParams);
    }

    size_t adaptivePredict(antlr4::TokenStream* input, size_t decision,
                           antlr4::ParserRuleContext* outerContext) override {
        if (oracle_ != nullptr && (decision == ifDecision_ || decision == argumentsDecision_)) {
            CompileLimits::predictionStep();
            const auto alternative = decision == ifDecision_
                                         ? oracle_->predict(input->index())
                                         : oracle_->predictArguments(input->index());
            if (alternative) {
                return *alternative;
            }
        }
        // The runtime clears its merge cache after every prediction, and clearing costs the
        // cache's largest size ever (its bucket array is wiped, never shrunk): after one wide
        // prediction every later one paid for it again (a fifth of a long script's compile).
        // It is empty here either way; a fresh one starts small.
        mergeCache = antlr4::atn::PredictionContextMergeCache();
        return antlr4::atn::ParserATNSimulator::adaptivePredict(input, decision, outerContext);
    }

protected:
    IfOracle* oracle_ = nullptr;
    std::size_t ifDecision_ = static_cast<std::size_t>(-1);
    std::size_t argumentsDecision_ = static_cast<std::size_t>(-1);

    void closureCheckingStopState(Ref<antlr4::atn::ATNConfig> const& config,
                                  antlr4::atn::ATNConfigSet* configs,
                                  antlr4::atn::ATNConfig::Set& closureBusy, bool collectPredicates,
                                  bool fullCtx, int depth, bool treatEofAsEpsilon) override {
        CompileLimits::predictionStep();
        antlr4::atn::ParserATNSimulator::closureCheckingStopState(
            config, configs, closureBusy, collectPredicates, fullCtx, depth, treatEofAsEpsilon);
    }
};

// Points the parser at `caches` instead of the generated parser's static ones
// (setInterpreter deletes the simulator the parser was constructed with).
void usePredictionCaches(ostrelCParser& parser, PredictionCaches& caches) {
    parser.setInterpreter(new GuardedSimulator(&parser, parser.getATN(), caches.decisionToDFA,
                                               caches.contextCache));
}

std::unique_ptr<ostrelCParser> makeParser(antlr4::CommonTokenStream& tokens,
                                          PredictionCaches& caches,
                                          antlr4::atn::PredictionMode mode) {
    auto parser = std::make_unique<GuardedParser>(&tokens);
    usePredictionCaches(*parser, caches);
    parser->getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(mode);
    parser->removeErrorListeners();
    return parser;
}

// Full LL parse with the default error strategy, collecting every error. When
// the source had lexer errors it is lexed again so that lexer and parser
// errors interleave as in one lazy pass.
void parseWithLl(ParsedSource& parsed, const std::string& source, bool relex,
                 CollectingErrorListener& listener) {
    if (relex) {
        parsed.parser.reset();
        parsed.tokens.reset();
        parsed.lexer.reset();
        parsed.input = std::make_unique<antlr4::ANTLRInputStream>(source);
        parsed.lexer = std::make_unique<ostrelCLexer>(parsed.input.get());
        parsed.lexer->removeErrorListeners();
        parsed.lexer->addErrorListener(&listener);
        parsed.tokens = std::make_unique<antlr4::CommonTokenStream>(parsed.lexer.get());
    } else {
        parsed.tokens->seek(0);
    }
    parsed.parser = makeParser(*parsed.tokens, *parsed.caches, antlr4::atn::PredictionMode::LL);
    listener.setTokens(parsed.tokens.get());
    parsed.parser->addErrorListener(&listener);
    try {
        parsed.tree = parsed.parser->program();
    } catch (const TooManyErrors&) {
        parsed.tree = nullptr; // the list is closed; the rest is not parsed
    }
    parsed.parser->removeErrorListeners();
    if (parsed.lexer) {
        parsed.lexer->removeErrorListeners();
    }
}

} // namespace

void addError(std::vector<CompileError>& errors, std::string message, int line) {
    if (errors.size() < kMaxErrors) {
        errors.push_back({std::move(message), line});
        return;
    }
    errors.push_back({messages::tooManyErrors(kMaxErrors), line});
    throw TooManyErrors{};
}

PredictionCaches::PredictionCaches(const antlr4::atn::ATN& atn) {
    const std::size_t decisions = atn.getNumberOfDecisions();
    decisionToDFA.reserve(decisions);
    for (std::size_t i = 0; i < decisions; ++i) {
        decisionToDFA.emplace_back(atn.getDecisionState(i), i);
    }
}

std::size_t PredictionCaches::dfaStates() const {
    std::size_t n = 0;
    for (const auto& dfa : decisionToDFA) {
        n += dfa.states.size();
    }
    return n;
}

namespace {

void parseInto(ParsedSource& parsed, const std::string& utf8Source, ParseStrategy strategy) {
    std::lock_guard lock(gParseMutex);

    LexerErrorFlag lexerErrors;
    parsed.input = std::make_unique<antlr4::ANTLRInputStream>(utf8Source);
    parsed.lexer = std::make_unique<ostrelCLexer>(parsed.input.get());
    parsed.lexer->removeErrorListeners();
    parsed.lexer->addErrorListener(&lexerErrors);
    parsed.tokens = std::make_unique<antlr4::CommonTokenStream>(parsed.lexer.get());
    parsed.tokens->fill();
    parsed.lexer->removeErrorListeners();

    if (!gCaches) {
        ostrelCParser probe(parsed.tokens.get());
        gCaches = std::make_shared<PredictionCaches>(probe.getATN());
    }
    parsed.caches = gCaches;

    CollectingErrorListener listener(parsed.errors);
    bool needLl = strategy == ParseStrategy::LlOnly || lexerErrors.raised;
    IfOracle oracle(parsed.tokens->getTokens());
    try {
        if (!needLl) {
            parsed.parser =
                makeParser(*parsed.tokens, *parsed.caches, antlr4::atn::PredictionMode::SLL);
            if (strategy == ParseStrategy::ElseAware) {
                parsed.parser->getInterpreter<GuardedSimulator>()->useIfOracle(&oracle);
            }
            parsed.parser->setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
            try {
                parsed.tree = parsed.parser->program();
            } catch (const antlr4::ParseCancellationException&) {
                needLl = true;
            } catch (const antlr4::RecognitionException&) {
                needLl = true;
            }
            parsed.reparsedWithLl = needLl;
        }
        if (needLl) {
            parsed.tree = nullptr;
            parseWithLl(parsed, utf8Source, lexerErrors.raised, listener);
        }
    } catch (const LimitReached& limit) {
        // One error alone, where the parser was when it gave up.
        const antlr4::Token* at = parsed.parser ? parsed.parser->getCurrentToken() : nullptr;
        const int line = at != nullptr ? static_cast<int>(at->getLine()) : 1;
        parsed.errors.assign({{limit.kind == LimitReached::Kind::Stack ? messages::nestingTooDeep()
                                                                        : messages::tooComplex(),
                               line}});
        if (parsed.parser) {
            parsed.parser->removeErrorListeners();
        }
        if (parsed.lexer) {
            parsed.lexer->removeErrorListeners();
        }
        // A prediction cut short may have left the shared DFA half-updated.
        gCaches.reset();
    }
    parsed.predictionSteps = CompileLimits::predictionSteps();
    parsed.deepestStack = CompileLimits::deepestStack();

    if (gCaches && parsed.caches->dfaStates() > gMaxDfaStates) {
        gCaches.reset(); // the next parse starts from empty caches
    }
    if (!parsed.errors.empty()) {
        parsed.tree = nullptr;
    }
}

} // namespace

ParsedSource parseSource(const std::string& utf8Source, ParseStrategy strategy) {
    ParsedSource parsed;
    if (utf8Source.size() > kMaxSourceBytes) {
        parsed.errors.push_back({messages::sourceTooLarge(kMaxSourceBytes), 1});
        return parsed;
    }
    runWithCompileLimits([&] {
        if (strategy == ParseStrategy::Direct) {
            parsed.direct = parseDirect(utf8Source);
            if (parsed.direct) {
                parsed.tree = parsed.direct->tree;
                return;
            }
            strategy = ParseStrategy::ElseAware;
        }
        parseInto(parsed, utf8Source, strategy);
    });
    return parsed;
}

namespace {
std::atomic<bool> gLeaveParsesToExit{false};
} // namespace

void retireParse(ParsedSource& parsed) {
    if (gLeaveParsesToExit.load(std::memory_order_relaxed)) {
        // Never freed: the process's exit reclaims it.
        new ParsedSource(std::move(parsed));
    }
}

void dropPredictionCaches() {
    std::lock_guard lock(gParseMutex);
    gCaches.reset();
}

std::size_t setSharedDfaStateLimit(std::size_t limit) {
    std::lock_guard lock(gParseMutex);
    return std::exchange(gMaxDfaStates, limit);
}

std::size_t sharedDfaStates() {
    std::lock_guard lock(gParseMutex);
    return gCaches ? gCaches->dfaStates() : 0;
}

} // namespace ostrelc::detail

namespace ostrelc {

void leaveParseTreesToExit() {
    detail::gLeaveParsesToExit.store(true, std::memory_order_relaxed);
}

} // namespace ostrelc

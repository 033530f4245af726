#include "ostrelc/compiler/syntax.h"

#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/nesting.h"

#include <mutex>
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
        errors_.push_back({message, static_cast<int>(line)});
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

// Points the parser at `caches` instead of the generated parser's static ones
// (setInterpreter deletes the simulator the parser was constructed with).
void usePredictionCaches(ostrelCParser& parser, PredictionCaches& caches) {
    parser.setInterpreter(new antlr4::atn::ParserATNSimulator(
        &parser, parser.getATN(), caches.decisionToDFA, caches.contextCache));
}

std::unique_ptr<ostrelCParser> makeParser(antlr4::CommonTokenStream& tokens,
                                          PredictionCaches& caches,
                                          antlr4::atn::PredictionMode mode) {
    auto parser = std::make_unique<ostrelCParser>(&tokens);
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
    parsed.tree = parsed.parser->program();
    parsed.parser->removeErrorListeners();
    if (parsed.lexer) {
        parsed.lexer->removeErrorListeners();
    }
}

} // namespace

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

ParsedSource parseSource(const std::string& utf8Source, ParseStrategy strategy) {
    ParsedSource parsed;
    if (utf8Source.size() > kMaxSourceBytes) {
        parsed.errors.push_back({messages::sourceTooLarge(kMaxSourceBytes), 1});
        return parsed;
    }

    std::lock_guard lock(gParseMutex);

    // Lex everything first: the depth estimate needs the whole token sequence.
    LexerErrorFlag lexerErrors;
    parsed.input = std::make_unique<antlr4::ANTLRInputStream>(utf8Source);
    parsed.lexer = std::make_unique<ostrelCLexer>(parsed.input.get());
    parsed.lexer->removeErrorListeners();
    parsed.lexer->addErrorListener(&lexerErrors);
    parsed.tokens = std::make_unique<antlr4::CommonTokenStream>(parsed.lexer.get());
    parsed.tokens->fill();
    parsed.lexer->removeErrorListeners();

    const SourceShape shape = measureSource(parsed.tokens->getTokens());
    parsed.lookahead = shape.lookahead;
    if (shape.tooDeepAt != 0) {
        parsed.errors.push_back({messages::nestingTooDeep(), static_cast<int>(shape.tooDeepAt)});
        return parsed;
    }
    if (shape.tooMuchLookaheadAt != 0) {
        parsed.errors.push_back(
            {messages::tooComplex(), static_cast<int>(shape.tooMuchLookaheadAt)});
        return parsed;
    }

    if (!gCaches) {
        ostrelCParser probe(parsed.tokens.get());
        gCaches = std::make_shared<PredictionCaches>(probe.getATN());
    }
    parsed.caches = gCaches;

    CollectingErrorListener listener(parsed.errors);
    bool needLl = strategy == ParseStrategy::LlOnly || lexerErrors.raised;
    if (strategy == ParseStrategy::ElseAware) {
        for (const antlr4::Token* token : parsed.tokens->getTokens()) {
            if (token->getType() == ostrelCLexer::ELSESTATEMENT) {
                needLl = true;
                break;
            }
        }
    }
    if (!needLl) {
        parsed.parser =
            makeParser(*parsed.tokens, *parsed.caches, antlr4::atn::PredictionMode::SLL);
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

    if (parsed.caches->dfaStates() > gMaxDfaStates) {
        gCaches.reset(); // the next parse starts from empty caches
    }
    if (!parsed.errors.empty()) {
        parsed.tree = nullptr;
    }
    return parsed;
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

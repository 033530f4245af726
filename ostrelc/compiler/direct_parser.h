#pragma once

// A hand-written lexer and recursive-descent parser for valid ostrelC programs
// that builds the very parse tree ANTLR's parser builds (the same context
// classes, children, start and stop tokens), without ANTLR's prediction, error
// strategy and per-rule bookkeeping. It accepts what it can decide with
// certainty and gives up on anything else: characters outside the tokens,
// any syntax error, nesting deeper than kDirectMaxDepth. The caller then
// parses with ANTLR, so error texts, and everything near the stack and work
// limits, stay ANTLR's.

#include <antlr4-runtime.h>
#include <memory>
#include <ostrelCParser.h>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelc::detail {

// A token of the direct parse: its text is a view of the source (which
// outlives the tree). Start and stop indices are byte offsets.
class SourceToken final : public antlr4::Token {
public:
    SourceToken(std::size_t type, std::string_view text, std::size_t line, std::size_t column,
                std::size_t index, std::size_t offset)
        : type_(type), text_(text), line_(line), column_(column), index_(index), offset_(offset) {}

    std::string getText() const override {
        return type_ == EOF ? std::string("<EOF>") : std::string(text_);
    }
    std::size_t getType() const override { return type_; }
    std::size_t getLine() const override { return line_; }
    std::size_t getCharPositionInLine() const override { return column_; }
    std::size_t getChannel() const override { return DEFAULT_CHANNEL; }
    std::size_t getTokenIndex() const override { return index_; }
    std::size_t getStartIndex() const override { return offset_; }
    std::size_t getStopIndex() const override { return offset_ + text_.size() - 1; }
    antlr4::TokenSource* getTokenSource() const override { return nullptr; }
    antlr4::CharStream* getInputStream() const override { return nullptr; }
    std::string toString() const override { return getText(); }

private:
    std::size_t type_;
    std::string_view text_;
    std::size_t line_;
    std::size_t column_;
    std::size_t index_;
    std::size_t offset_;
};

// Deeper nesting (statements, expressions, lists) is left to ANTLR, whose
// stack and work limits decide such inputs.
inline constexpr int kDirectMaxDepth = 100;

// The tokens and nodes of a direct parse; the tree lives as long as this.
struct DirectParse {
    DirectParse() = default;
    DirectParse(const DirectParse&) = delete;
    DirectParse& operator=(const DirectParse&) = delete;
    ~DirectParse() { nodes.reset(); }

    std::vector<SourceToken> tokens; // the last one is EOF
    antlr4::tree::ParseTreeTracker nodes;
    ostrelc_parser::ostrelCParser::ProgramContext* tree = nullptr;
};

// Tokens of `source` as ANTLR's lexer makes them, or false when the source
// holds anything the lexer would report (or that this lexer leaves to it).
bool lexDirect(std::string_view source, std::vector<SourceToken>& tokens);

// The parse of `source` (valid UTF-8), or null when it is not a program the
// direct parser accepts (also when it reaches the stack limit of limits.h).
std::unique_ptr<DirectParse> parseDirect(std::string_view source);

} // namespace ostrelc::detail

// The direct parser: one function per grammar rule, each deciding its
// alternative from the tokens before building the context ANTLR would build
// for it. Where the grammar is ambiguous the alternative ANTLR chooses (the
// lowest-numbered one) is taken: "-1" in an expression is a unary minus on
// the literal 1, and a return statement in a function body is a statement.
// Any token it does not expect ends the parse (Unaccepted); the caller then
// parses with ANTLR.

#include "ostrelc/compiler/direct_parser.h"

#include "ostrelc/compiler/limits.h"
#include "ostrelc/compiler/token_oracle.h"

#include <algorithm>

namespace ostrelc::detail {
namespace {

using antlr4::ParserRuleContext;
using P = ostrelc_parser::ostrelCParser;

// Recursive descent over the tokens of lexDirect(), building ANTLR's context objects. The
// constructor pairs the brackets; after that the rule functions share the cursor pos_, and each
// one picks its alternative by lookahead, opens a context, consumes its tokens and closes it. The
// context's class depends on the alternative, so the choice has to come before the first token is
// consumed; afterBracket(), commas_ and the oracle answer questions about tokens far ahead.
// Unaccepted, thrown from any depth, unwinds to parseDirect(), which drops the partial tree and
// returns null.
struct Unaccepted {};

// Means "no match" in closer_, "no second dimension" in array() and "no invoking state" for the
// root context. ANTLR's EOF type has the same value, which array() tolerates: "[1," at the end of
// the source is taken as one-dimensional and then fails for want of "]".
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The arithmetic and bitwise operators that may stand before "=" in a compound assignment. "||",
// "&&" and the comparisons are left out, so "x &&= y" is not accepted.
bool isCompoundOperator(std::size_t t) {
    switch (t) {
    case P::T__1:
    case P::MINUS:
    case P::T__2:
    case P::T__3:
    case P::T__4:
    case P::T__5:
    case P::T__6:
    case P::T__7:
        return true;
    default:
        return false;
    }
}

// "++" or "--".
bool isIncrement(std::size_t t) {
    return t == P::T__18 || t == P::T__19;
}

// The unsigned number literals. IPLITERAL and MACLITERAL are left out because they are accepted as
// constant parameters but not as numbers.
bool isLiteral(std::size_t t) {
    return t == P::DECLITERAL || t == P::FLOATLITERAL || t == P::HEXLITERAL;
}

bool isClass(std::size_t t) {
    return t == P::TELEMETRY || t == P::ATTRIBUTE || t == P::SHARED || t == P::CALENDAR;
}

bool isType(std::size_t t) {
    return t == P::INT || t == P::UINT || t == P::LONG || t == P::ULONG || t == P::FLOAT;
}

// One token is enough to tell a declaration from a statement, because none of these tokens begins
// a statement. A new statement form that started with one of them would never reach statement().
bool startsDeclaration(std::size_t t) {
    return t == P::CONST || t == P::ALIAS || t == P::SLAVE || t == P::FUNCSTATEMENT ||
           t == P::STATIC || isClass(t) || isType(t);
}

// Serves for one parse: the cursor moves forward and is not reset. It holds references into the
// DirectParse, which must outlive it.
class DirectParser {
public:
    // Members are initialised in the order they are declared, so tokens_ has to stay declared
    // before closer_ and commas_, which take their sizes from it. From here on the token vector
    // must not grow, since tree nodes keep pointers to its elements.
    explicit DirectParser(DirectParse& parse)
        : tokens_(parse.tokens), nodes_(parse.nodes), closer_(tokens_.size(), kNone),
          commas_(tokens_.size(), 0), oracle_(tokenPointers(parse.tokens)) {
        matchBrackets();
    }

    P::ProgramContext* program() {
        // The root has neither a parent nor an invoking state.
        auto* ctx = nodes_.createInstance<P::ProgramContext>(nullptr, kNone);
        ctx->start = at(0);
        for (;;) {
            // Declarations and statements may be mixed in any order at the top level, and an empty
            // source gives a program with just the end token.
            const std::size_t t = la();
            if (t == antlr4::Token::EOF) {
                // The end token becomes a child of the root, but pos_ stays on it, unlike with
                // consume().
                ctx->addChild(nodes_.createInstance<antlr4::tree::TerminalNodeImpl>(at(pos_)));
                ctx->stop = at(pos_); // the rule that matched EOF stops at it
                return ctx;
            }
            if (startsDeclaration(t)) {
                declStatement(ctx);
            } else {
                statement(ctx);
            }
        }
    }

private:
    // --- tokens -------------------------------------------------------------

    static std::vector<antlr4::Token*> tokenPointers(std::vector<SourceToken>& tokens) {
        std::vector<antlr4::Token*> pointers;
        // The pointers refer to the elements of the caller's vector and not to copies.
        pointers.reserve(tokens.size());
        for (SourceToken& t : tokens) {
            pointers.push_back(&t);
        }
        return pointers;
    }

    // Positions past the end read as the final EOF token, so lookahead needs no bounds checks.
    // This relies on the vector not being empty, which lexDirect() ensures.
    SourceToken* at(std::size_t i) { return &tokens_[std::min(i, tokens_.size() - 1)]; }
    std::size_t la(std::size_t k = 0) const {
        // Counts from the cursor: la() is the current token and la(1) the one after it. typeAt()
        // takes an absolute index instead.
        return tokens_[std::min(pos_ + k, tokens_.size() - 1)].getType();
    }
    std::size_t typeAt(std::size_t i) const {
        return tokens_[std::min(i, tokens_.size() - 1)].getType();
    }

    // Per "(" and "[": the index of its match (kNone when unmatched) and the
    // commas directly inside it.
    void matchBrackets() {
        // A stack of open brackets; a comma is credited to the innermost one. In "a[f(x, y), 2]"
        // both "(" and "[" get one comma, so the index is seen as two-dimensional. Braces are not
        // tracked.
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            const std::size_t t = tokens_[i].getType();
            if (t == P::LPAREN || t == P::LBRACK) {
                open.push_back(i);
            } else if (t == P::COMMA) {
                if (!open.empty()) {
                    ++commas_[open.back()];
                }
            } else if (t == P::RPAREN || t == P::RBRACK) {
                const std::size_t opener = t == P::RPAREN ? P::LPAREN : P::LBRACK;
                // After this return the brackets still open, and those further on, keep kNone, so
                // afterBracket() rejects them.
                if (open.empty() || typeAt(open.back()) != opener) {
                    return; // unbalanced: the parse will not get past it
                }
                closer_[open.back()] = i;
                open.pop_back();
            }
        }
    }

    // The token after the "]" that closes the "[" at i.
    std::size_t afterBracket(std::size_t i) const {
        // The type test comes first for a reason: i may lie past the last token, where typeAt()
        // gives EOF and closer_[i] must not be read. The result is a valid index, because the end
        // token follows any bracket.
        if (typeAt(i) != P::LBRACK || closer_[i] == kNone) {
            throw Unaccepted{};
        }
        return closer_[i] + 1;
    }

    // --- building the tree ----------------------------------------------------

    // A rule without alternative labels.
    template <class Ctx> Ctx* open(ParserRuleContext* parent) {
        // Start is the current token, so a rule has to be opened before it consumes anything.
        auto* ctx = nodes_.createInstance<Ctx>(parent, std::size_t{0});
        ctx->start = at(pos_);
        parent->addChild(ctx);
        return ctx;
    }

    // A labelled alternative of rule context Base.
    template <class Label, class Base> Label* open(ParserRuleContext* parent) {
        // ANTLR's labelled contexts are constructed by copying from the base rule's context. This
        // temporary supplies the parent, the invoking state and the start token, and is not part
        // of the tree.
        Base rule(parent, 0);
        rule.start = at(pos_);
        auto* ctx = nodes_.createInstance<Label>(&rule);
        parent->addChild(ctx);
        return ctx;
    }

    ParserRuleContext* close(ParserRuleContext* ctx) {
        // Stop is the last consumed token. For a rule that consumed nothing it lies before start:
        // the parameters of "f()" start at ")" and stop at "(".
        ctx->stop = pos_ > 0 ? at(pos_ - 1) : nullptr;
        return ctx;
    }

    void match(ParserRuleContext* ctx, std::size_t type) {
        // For tokens not yet checked by lookahead; anything else ends the direct parse.
        if (la() != type) {
            throw Unaccepted{};
        }
        consume(ctx);
    }

    void consume(ParserRuleContext* ctx) {
        // Takes whatever token is at the cursor, so the caller must already know its type or check
        // it.
        ctx->addChild(nodes_.createInstance<antlr4::tree::TerminalNodeImpl>(at(pos_)));
        ++pos_;
    }

    // Nesting beyond kDirectMaxDepth is left to ANTLR.
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) {
            // Held as a local by recursive rules such as statement() and expression(), so the
            // count drops again when they return. If the constructor throws, the destructor does
            // not run and depth_ stays raised; that has no effect, because the exception ends the
            // use of this parser.
            if (++depth_ > kDirectMaxDepth) {
                throw Unaccepted{};
            }
            CompileLimits::checkStack();
        }
        ~Nested() { --depth_; }
        int& depth_;
    };

    // --- declarations ---------------------------------------------------------

    void declStatement(ParserRuleContext* parent) {
        // Callers come here after startsDeclaration(), so the default case is left with
        // declarations that begin with static, a class or a type.
        switch (la()) {
        case P::CONST: {
            auto* ctx = open<P::CONSTDEC_NUMBERContext, P::DeclStatementContext>(parent);
            match(ctx, P::CONST);
            match(ctx, P::VARID);
            match(ctx, P::ASSIGN);
            number(ctx);
            match(ctx, P::SEMI);
            close(ctx);
            return;
        }
        case P::ALIAS: {
            // The index just after the aliased name, moved behind the "]" if there is one. For
            // "alias b as v[2].3;" it first points at "[" and then at ".", which selects the bit
            // form before any token is consumed.
            std::size_t after = pos_ + 4; // alias NAME as NAME
            if (typeAt(after) == P::LBRACK) {
                after = afterBracket(after);
            }
            ParserRuleContext* ctx =
                typeAt(after) == P::T__0
                    ? static_cast<ParserRuleContext*>(
                          open<P::VARDEC_ALIAS_BITContext, P::DeclStatementContext>(parent))
                    : open<P::VARDEC_ALIASContext, P::DeclStatementContext>(parent);
            match(ctx, P::ALIAS);
            match(ctx, P::VARID);
            match(ctx, P::AS);
            match(ctx, P::VARID);
            if (la() == P::LBRACK) {
                array(ctx);
            }
            // An absolute index, so it still refers to the same token although the cursor has
            // moved up to it.
            if (typeAt(after) == P::T__0) {
                match(ctx, P::T__0);
                if (la() != P::DECLITERAL && la() != P::VARID) {
                    throw Unaccepted{};
                }
                consume(ctx);
            }
            match(ctx, P::SEMI);
            close(ctx);
            return;
        }
        case P::SLAVE: {
            auto* ctx = open<P::SLAVEDECContext, P::DeclStatementContext>(parent);
            match(ctx, P::SLAVE);
            match(ctx, P::LPAREN);
            paramList(ctx);
            match(ctx, P::RPAREN);
            match(ctx, P::LBRACE);
            // At least one query is required: for "slave(1) {}" queryDecl() meets the "}" and
            // throws.
            do {
                queryDecl(ctx);
            } while (la() != P::RBRACE);
            match(ctx, P::RBRACE);
            close(ctx);
            return;
        }
        case P::FUNCSTATEMENT: {
            auto* ctx = open<P::FUNCDECContext, P::DeclStatementContext>(parent);
            match(ctx, P::FUNCSTATEMENT);
            match(ctx, P::VARID);
            match(ctx, P::LPAREN);
            // An empty parameter list gets no context here, whereas an empty argument list in a
            // call does get one.
            if (la() != P::RPAREN) {
                funcParamDeclList(ctx);
            }
            match(ctx, P::RPAREN);
            funcBlockStatement(ctx);
            close(ctx);
            return;
        }
        default:
            variableDeclaration(parent);
            return;
        }
    }

    // The index of the name after "storage? class_? type" starting at pos_.
    std::size_t nameAfterPrefix() const {
        // Looks ahead without moving the cursor. For "static telemetry int x" the result is pos_ +
        // 3. A missing type or name throws, which lets declarationPrefix() consume the type
        // unchecked.
        std::size_t k = pos_;
        if (typeAt(k) == P::STATIC) {
            ++k;
        }
        if (isClass(typeAt(k))) {
            ++k;
        }
        if (!isType(typeAt(k)) || typeAt(k + 1) != P::VARID) {
            throw Unaccepted{};
        }
        return k + 1;
    }

    void declarationPrefix(ParserRuleContext* ctx) {
        // Must accept the same optional parts in the same order as nameAfterPrefix(), or the name
        // would not be where the caller expects it.
        if (la() == P::STATIC) {
            auto* storage = open<P::STORAGEContext, P::StorageContext>(ctx);
            consume(storage);
            close(storage);
        }
        if (isClass(la())) {
            auto* cls = open<P::CLASS_DEFContext, P::Class_Context>(ctx);
            consume(cls);
            close(cls);
        }
        auto* type = open<P::TYPE_DEFContext, P::TypeContext>(ctx);
        consume(type); // a type: nameAfterPrefix() checked it
        close(type);
    }

    void variableDeclaration(ParserRuleContext* parent) {
        const std::size_t name = nameAfterPrefix();
        ParserRuleContext* ctx = nullptr;
        // Decided before the prefix is consumed, because the context that will hold the prefix
        // depends on it. "int x, y;" is List, "int a[3];" Array, "int a[2] = {1, 2};" InitArray,
        // "int x = -1;" InitNumber and "int x = N;" InitConst.
        enum { List, Array, InitArray, InitNumber, InitConst } kind = List;
        if (typeAt(name + 1) == P::LBRACK) {
            const std::size_t after = afterBracket(name + 1);
            kind = typeAt(after) == P::ASSIGN ? InitArray : Array;
        } else if (typeAt(name + 1) == P::ASSIGN) {
            // Whatever is not a name goes to InitNumber, where number() rejects it unless it is a
            // literal with an optional minus. "int x = -N;" is therefore not accepted.
            kind = typeAt(name + 2) == P::VARID ? InitConst : InitNumber;
        }
        switch (kind) {
        case List:
            ctx = open<P::VARDECContext, P::DeclStatementContext>(parent);
            break;
        case Array:
            ctx = open<P::VARDEC_ARRAYContext, P::DeclStatementContext>(parent);
            break;
        case InitArray:
            ctx = open<P::VARINIT_ARRAYContext, P::DeclStatementContext>(parent);
            break;
        case InitNumber:
            ctx = open<P::VARINIT_NUMBERContext, P::DeclStatementContext>(parent);
            break;
        case InitConst:
            ctx = open<P::VARINIT_CONSTContext, P::DeclStatementContext>(parent);
            break;
        }
        declarationPrefix(ctx);
        switch (kind) {
        case List:
            varDeclList(ctx);
            break;
        case Array:
            match(ctx, P::VARID);
            array(ctx);
            break;
        case InitArray:
            match(ctx, P::VARID);
            array(ctx);
            match(ctx, P::ASSIGN);
            match(ctx, P::LBRACE);
            paramList(ctx);
            match(ctx, P::RBRACE);
            break;
        case InitNumber:
            match(ctx, P::VARID);
            match(ctx, P::ASSIGN);
            number(ctx);
            break;
        case InitConst:
            match(ctx, P::VARID);
            match(ctx, P::ASSIGN);
            match(ctx, P::VARID);
            break;
        }
        match(ctx, P::SEMI);
        close(ctx);
    }

    void varDeclList(ParserRuleContext* parent) {
        // The list nests to the right: "x, y, z" becomes MULT(x, MULT(y, SINGLE(z))). Depth thus
        // grows with the number of names, and a very long list goes over the limit and back to
        // ANTLR.
        const Nested nested(depth_);
        // The cursor is on a name, so la(1) shows whether another one follows.
        if (la(1) == P::COMMA) {
            auto* ctx = open<P::VARDECLIST_MULTContext, P::VarDeclListContext>(parent);
            match(ctx, P::VARID);
            match(ctx, P::COMMA);
            varDeclList(ctx);
            close(ctx);
        } else {
            auto* ctx = open<P::VARDECLIST_SINGLEContext, P::VarDeclListContext>(parent);
            match(ctx, P::VARID);
            close(ctx);
        }
    }

    void number(ParserRuleContext* parent) {
        // The sign belongs to the number's own context here. In expressions a minus is taken by
        // opUnary() or opAdd() before number() is called.
        ParserRuleContext* ctx =
            la() == P::MINUS
                ? static_cast<ParserRuleContext*>(
                      open<P::NEGATIVE_NUMBER_EXPRESSIONContext, P::NumberContext>(parent))
                : open<P::NUMBER_EXPRESSIONContext, P::NumberContext>(parent);
        if (la() == P::MINUS) {
            consume(ctx);
        }
        if (!isLiteral(la())) {
            throw Unaccepted{};
        }
        consume(ctx);
        close(ctx);
    }

    void array(ParserRuleContext* parent) {
        // With the cursor on "[", the first dimension is la(1) and the second is la(3), provided
        // la(2) is a comma. For "[4, N]" a is DECLITERAL and b is VARID, which gives
        // ARRAY_2D_LITERAL_CONSTANT.
        const std::size_t a = la(1);
        const std::size_t b = la(2) == P::COMMA ? la(3) : kNone;
        if ((a != P::DECLITERAL && a != P::VARID) ||
            (b != kNone && b != P::DECLITERAL && b != P::VARID)) {
            throw Unaccepted{};
        }
        ParserRuleContext* ctx = nullptr;
        if (b == kNone) {
            ctx = a == P::DECLITERAL
                      ? static_cast<ParserRuleContext*>(
                            open<P::ARRAY_1D_LITERALContext, P::ArrayContext>(parent))
                      : open<P::ARRAY_1D_CONSTANTContext, P::ArrayContext>(parent);
        } else if (a == P::DECLITERAL) {
            ctx = b == P::DECLITERAL
                      ? static_cast<ParserRuleContext*>(
                            open<P::ARRAY_2D_LITERAL_LITERALContext, P::ArrayContext>(parent))
                      : open<P::ARRAY_2D_LITERAL_CONSTANTContext, P::ArrayContext>(parent);
        } else {
            ctx = b == P::DECLITERAL
                      ? static_cast<ParserRuleContext*>(
                            open<P::ARRAY_2D_CONSTANT_LITERALContext, P::ArrayContext>(parent))
                      : open<P::ARRAY_2D_CONSTANT_CONSTANTContext, P::ArrayContext>(parent);
        }
        match(ctx, P::LBRACK);
        // Already checked above to be a literal or a name, as is the second dimension below.
        consume(ctx);
        if (b != kNone) {
            match(ctx, P::COMMA);
            consume(ctx);
        }
        match(ctx, P::RBRACK);
        close(ctx);
    }

    void queryDecl(ParserRuleContext* parent) {
        // The same prefix lookahead as for variables, but here just the token after the name
        // matters, since an "=" and a query must follow in both forms.
        const std::size_t name = nameAfterPrefix();
        const bool isArray = typeAt(name + 1) == P::LBRACK;
        ParserRuleContext* ctx =
            isArray ? static_cast<ParserRuleContext*>(
                          open<P::QUERYDEC_ARRAYContext, P::QueryDeclContext>(parent))
                    : open<P::QUERYDECContext, P::QueryDeclContext>(parent);
        declarationPrefix(ctx);
        match(ctx, P::VARID);
        if (isArray) {
            array(ctx);
        }
        match(ctx, P::ASSIGN);
        match(ctx, P::QUERY);
        match(ctx, P::LPAREN);
        paramList(ctx);
        match(ctx, P::RPAREN);
        match(ctx, P::SEMI);
        close(ctx);
    }

    void constParam(ParserRuleContext* parent) {
        auto* ctx = open<P::ConstParamContext>(parent);
        // Addresses take no sign. Numbers and names do, so "-N" is accepted here although number()
        // refuses it.
        if (la() == P::IPLITERAL || la() == P::MACLITERAL) {
            consume(ctx);
        } else {
            if (la() == P::MINUS) {
                consume(ctx);
            }
            if (!isLiteral(la()) && la() != P::VARID) {
                throw Unaccepted{};
            }
            consume(ctx);
        }
        close(ctx);
    }

    void paramList(ParserRuleContext* parent) {
        // Nests to the right like varDeclList(): "1, 2" is a list holding 1 and a second list
        // holding 2. At least one parameter is needed, and a trailing comma fails in constParam().
        const Nested nested(depth_);
        auto* ctx = open<P::ParamListContext>(parent);
        constParam(ctx);
        if (la() == P::COMMA) {
            consume(ctx);
            paramList(ctx);
        }
        close(ctx);
    }

    void funcParamDecl(ParserRuleContext* parent) {
        auto* ctx = open<P::FUNC_PARAM_DECLContext, P::FuncParamDeclContext>(parent);
        // Opened before the type is checked; if the check fails, the whole tree is dropped, so the
        // unfinished context does no harm.
        auto* type = open<P::TYPE_DEFContext, P::TypeContext>(ctx);
        if (!isType(la())) {
            throw Unaccepted{};
        }
        consume(type);
        close(type);
        match(ctx, P::VARID);
        close(ctx);
    }

    void funcParamDeclList(ParserRuleContext* parent) {
        const Nested nested(depth_);
        // A parameter is two tokens, a type and a name, so la(2) is what follows the first one: a
        // comma means more parameters.
        if (la(2) == P::COMMA) {
            auto* ctx = open<P::FUNC_PARAM_DECL_LISTContext, P::FuncParamDeclListContext>(parent);
            funcParamDecl(ctx);
            match(ctx, P::COMMA);
            funcParamDeclList(ctx);
            close(ctx);
        } else {
            auto* ctx = open<P::FUNC_PARAM_DECL_SINGLEContext, P::FuncParamDeclListContext>(parent);
            funcParamDecl(ctx);
            close(ctx);
        }
    }

    void funcBlockStatement(ParserRuleContext* parent) {
        auto* ctx = open<P::FuncBlockStatementContext>(parent);
        match(ctx, P::LBRACE);
        // Declarations are allowed here but not in the blocks of blockStatement(). An unclosed
        // body does not loop for ever: at the end of the input statement() throws.
        while (la() != P::RBRACE) {
            if (startsDeclaration(la())) {
                declStatement(ctx);
            } else {
                statement(ctx); // a return statement too (the lower alternative)
            }
        }
        match(ctx, P::RBRACE);
        close(ctx);
    }

    // --- statements -----------------------------------------------------------

    void statement(ParserRuleContext* parent) {
        const Nested nested(depth_);
        // A StatementContext wraps every kind of statement, with the specific context as its
        // child.
        auto* ctx = open<P::StatementContext>(parent);
        switch (la()) {
        case P::VARID:
            // A name followed by "(" is a call, and its semicolons belong to the call's own
            // context. Semicolons after an assignment are children of the StatementContext.
            if (la(1) == P::LPAREN) {
                auto* call = open<P::FUNCTION_STATEMENTContext, P::FunctionStatementContext>(ctx);
                function(call);
                semicolons(call);
                close(call);
            } else {
                assignment(ctx);
                semicolons(ctx);
            }
            break;
        case P::T__18:
        case P::T__19:
            assignment(ctx);
            semicolons(ctx);
            break;
        case P::IFSTATEMENT:
            ifStatement(ctx);
            break;
        case P::WHILESTATEMENT:
            whileStatement(ctx);
            break;
        case P::FORSTATEMENT:
            forStatement(ctx);
            break;
        case P::TASKSTATEMENT: {
            auto* task = open<P::TASK_STATEMENTContext, P::TaskStatementContext>(ctx);
            consume(task);
            blockStatement(task);
            close(task);
            break;
        }
        case P::LBRACE:
            blockStatement(ctx);
            break;
        case P::RETURNSTATEMENT:
            returnStatement(ctx);
            break;
        // Also reached by a lone ";", which is no statement by itself.
        default:
            throw Unaccepted{};
        }
        close(ctx);
    }

    void semicolons(ParserRuleContext* ctx) {
        // Extra semicolons join the statement they follow, so "x = 1;;" is one statement.
        // Declarations take exactly one.
        match(ctx, P::SEMI);
        while (la() == P::SEMI) {
            consume(ctx);
        }
    }

    void blockStatement(ParserRuleContext* parent) {
        auto* ctx = open<P::BlockStatementContext>(parent);
        match(ctx, P::LBRACE);
        // An empty block is accepted, and an end of input inside it makes statement() throw.
        while (la() != P::RBRACE) {
            statement(ctx);
        }
        match(ctx, P::RBRACE);
        close(ctx);
    }

    void returnStatement(ParserRuleContext* parent) {
        // Lookahead has seen both tokens of "return;", so they can be consumed without a check.
        if (la(1) == P::SEMI) {
            auto* ctx = open<P::RETURN_VOIDContext, P::ReturnStatementContext>(parent);
            consume(ctx);
            consume(ctx);
            close(ctx);
            return;
        }
        auto* ctx = open<P::RETURN_WITH_VALUEContext, P::ReturnStatementContext>(parent);
        consume(ctx);
        expression1(ctx);
        match(ctx, P::SEMI);
        close(ctx);
    }

    // A rule whose one labelled alternative is one statement.
    template <class Label, class Base> void wrappedStatement(ParserRuleContext* parent) {
        auto* ctx = open<Label, Base>(parent);
        statement(ctx);
        close(ctx);
    }

    // A rule whose one labelled alternative is one expression1.
    template <class Label, class Base> void wrappedExpression(ParserRuleContext* parent) {
        auto* ctx = open<Label, Base>(parent);
        expression1(ctx);
        close(ctx);
    }

    void ifStatement(ParserRuleContext* parent) {
        // The condition and the then-part have different context classes with and without an else,
        // so the form must be known at the "if", before the statement that the else would follow
        // has been parsed. The oracle answers that from the token index; no answer means ANTLR has
        // to decide.
        const auto alternative = oracle_.predict(pos_);
        if (!alternative) {
            throw Unaccepted{};
        }
        if (*alternative == 1) {
            auto* ctx = open<P::IF_STATEMENT_WITHOUT_ELSEContext, P::IfStatementContext>(parent);
            consume(ctx);
            match(ctx, P::LPAREN);
            wrappedExpression<P::IF_EXPRESSION_WITHOUT_ELSEContext, P::IfExpressionWOEContext>(ctx);
            match(ctx, P::RPAREN);
            wrappedStatement<P::THEN_STATEMENT_WITHOUT_ELSEContext, P::ThenStatementWOEContext>(
                ctx);
            close(ctx);
            return;
        }
        // The remaining alternative: the "else" is mandatory from here on, and match() throws if
        // it is not where the prediction implies.
        auto* ctx = open<P::IF_STATEMENT_WITH_ELSEContext, P::IfStatementContext>(parent);
        consume(ctx);
        match(ctx, P::LPAREN);
        wrappedExpression<P::IF_EXPRESSION_WITH_ELSEContext, P::IfExpressionWEContext>(ctx);
        match(ctx, P::RPAREN);
        wrappedStatement<P::THEN_STATEMENT_WITH_ELSEContext, P::ThenStatementWEContext>(ctx);
        match(ctx, P::ELSESTATEMENT);
        wrappedStatement<P::ELSE_STATEMENTContext, P::ElseStatementContext>(ctx);
        close(ctx);
    }

    void whileStatement(ParserRuleContext* parent) {
        auto* ctx = open<P::WhileStatementContext>(parent);
        // The keyword was checked by statement(), so it is consumed directly.
        consume(ctx);
        match(ctx, P::LPAREN);
        wrappedExpression<P::WHILE_EXPRESSIONContext, P::WhileExpressionContext>(ctx);
        match(ctx, P::RPAREN);
        wrappedStatement<P::WHILE_THEN_STATEMENTContext, P::WhileThenStatementContext>(ctx);
        close(ctx);
    }

    void forStatement(ParserRuleContext* parent) {
        auto* ctx = open<P::ForStatementContext>(parent);
        consume(ctx);
        match(ctx, P::LPAREN);
        // All three parts of the header are required, so "for (;;)" is not accepted. The
        // assignments are called without semicolons(), because here the semicolons are children of
        // the for itself and there is exactly one after each of the first two parts.
        auto* init = open<P::FOR_ASSIGNMENTContext, P::ForAssignmentContext>(ctx);
        assignment(init);
        close(init);
        match(ctx, P::SEMI);
        wrappedExpression<P::FOR_EXPRESSIONContext, P::ForExpressionContext>(ctx);
        match(ctx, P::SEMI);
        auto* update = open<P::FOR_UPDATEContext, P::ForUpdateAssignmentContext>(ctx);
        assignment(update);
        close(update);
        match(ctx, P::RPAREN);
        wrappedStatement<P::FOR_THEN_STATEMENTContext, P::ForThenStatementContext>(ctx);
        close(ctx);
    }

    // --- assignments, calls, increments -------------------------------------

    // "[" expression1 "]" or "[" expression1 "," expression2 "]" at pos_.
    void index(ParserRuleContext* ctx, bool twoDimensional) {
        // The caller has already chosen a one- or two-dimensional context from commas_, and
        // twoDimensional must agree with that choice. The second index is an expression2, which
        // shifts the assigned value to expression3 in the two-dimensional forms.
        match(ctx, P::LBRACK);
        expression1(ctx);
        if (twoDimensional) {
            match(ctx, P::COMMA);
            expression2(ctx);
        }
        match(ctx, P::RBRACK);
    }

    // A bit selector: "." (DECLITERAL | VARID).
    void bit(ParserRuleContext* ctx) {
        match(ctx, P::T__0);
        // A bit is a plain decimal number or a name, not an expression: "x.(i+1)" is rejected.
        if (la() != P::DECLITERAL && la() != P::VARID) {
            throw Unaccepted{};
        }
        consume(ctx);
    }

    // The compound operator and "=" of "x op= ...".
    void compound(ParserRuleContext* ctx) {
        // The lexer delivers "+=" as two tokens, so "x + = 1" parses the same way.
        if (!isCompoundOperator(la())) {
            throw Unaccepted{};
        }
        consume(ctx);
        match(ctx, P::ASSIGN);
    }

    void assignment(ParserRuleContext* parent) {
        using A = P::AssignmentContext;
        // A leading "++" or "--" settles the alternative; otherwise the token after the name does,
        // or the one after its index.
        if (isIncrement(la())) {
            auto* ctx = open<P::ASSIGNMENT_INCREMENTContext, A>(parent);
            increment(ctx);
            close(ctx);
            return;
        }
        const std::size_t next = la(1);
        if (la() != P::VARID) {
            throw Unaccepted{};
        }
        if (next == P::ASSIGN) {
            auto* ctx = open<P::ASSIGNMENT_VARContext, A>(parent);
            // Name and "=" are both known from the lookahead.
            consume(ctx);
            consume(ctx);
            expression1(ctx);
            close(ctx);
        } else if (isCompoundOperator(next)) {
            auto* ctx = open<P::ASSIGNMENT_COMPOUND_VARContext, A>(parent);
            consume(ctx);
            compound(ctx);
            expression1(ctx);
            close(ctx);
        } else if (next == P::T__0) {
            auto* ctx = open<P::ASSIGNMENT_VARBITContext, A>(parent);
            consume(ctx);
            bit(ctx);
            match(ctx, P::ASSIGN);
            expression1(ctx);
            close(ctx);
        } else if (isIncrement(next)) {
            auto* ctx = open<P::ASSIGNMENT_INCREMENTContext, A>(parent);
            increment(ctx);
            close(ctx);
        } else if (next == P::LBRACK) {
            // The type of the token behind the "]" tells the array forms apart: "=" in "a[i] = 1",
            // "+" in "a[i] += 1", "." in "a[i].3 = 1".
            const std::size_t after = typeAt(afterBracket(pos_ + 1));
            // Counts commas directly inside the brackets, so "a[f(1, 2)]" is one-dimensional.
            // "a[1, 2, 3]" has two, is opened as one-dimensional and then fails in index() at the
            // first comma.
            const bool twoD = commas_[pos_ + 1] == 1;
            // Nothing has been consumed yet, so increment() can parse the target from its name.
            if (isIncrement(after)) {
                auto* ctx = open<P::ASSIGNMENT_INCREMENTContext, A>(parent);
                increment(ctx);
                close(ctx);
                return;
            }
            ParserRuleContext* ctx = nullptr;
            if (after == P::ASSIGN) {
                ctx = twoD ? static_cast<ParserRuleContext*>(
                                 open<P::ASSIGNMENT_ARRAY2DContext, A>(parent))
                           : open<P::ASSIGNMENT_ARRAYContext, A>(parent);
            } else if (isCompoundOperator(after)) {
                ctx = twoD ? static_cast<ParserRuleContext*>(
                                 open<P::ASSIGNMENT_COMPOUND_ARRAY2DContext, A>(parent))
                           : open<P::ASSIGNMENT_COMPOUND_ARRAYContext, A>(parent);
            } else if (after == P::T__0) {
                ctx = twoD ? static_cast<ParserRuleContext*>(
                                 open<P::ASSIGNMENT_ARRAYBIT2DContext, A>(parent))
                           : open<P::ASSIGNMENT_ARRAYBITContext, A>(parent);
            } else {
                throw Unaccepted{};
            }
            consume(ctx);
            index(ctx, twoD);
            if (after == P::T__0) {
                bit(ctx);
                match(ctx, P::ASSIGN);
            } else if (after == P::ASSIGN) {
                // The "=" was seen through the lookahead; the compound form still has to take its
                // operator and "=" in compound().
                consume(ctx);
            } else {
                compound(ctx);
            }
            // The value's rule comes after those used for the indices: expression2 follows one
            // index, expression3 follows two. Mixing them up would put the value where code
            // reading the tree does not look for it.
            if (twoD) {
                expression3(ctx);
            } else {
                expression2(ctx);
            }
            close(ctx);
        } else {
            throw Unaccepted{};
        }
    }

    void increment(ParserRuleContext* parent) {
        using I = P::IncrementContext;
        if (isIncrement(la())) { // prefix
            // What follows the operator must be a name, so "--1" is rejected, since the lexer
            // reads it as a decrement and not as two minus signs.
            if (la(1) != P::VARID) {
                throw Unaccepted{};
            }
            if (la(2) == P::LBRACK) {
                // Called for its check alone: it throws when the "[" has no match, in which case
                // its comma count would not be reliable.
                afterBracket(pos_ + 2);
                const bool twoD = commas_[pos_ + 2] == 1;
                ParserRuleContext* ctx = twoD
                                             ? static_cast<ParserRuleContext*>(
                                                   open<P::ARRAY2D_PRE_INCREMENTContext, I>(parent))
                                             : open<P::ARRAY_PRE_INCREMENTContext, I>(parent);
                // The operator and the name, both seen above.
                consume(ctx);
                consume(ctx);
                index(ctx, twoD);
                close(ctx);
            } else {
                auto* ctx = open<P::VAR_PRE_INCREMENTContext, I>(parent);
                consume(ctx);
                consume(ctx);
                close(ctx);
            }
            return;
        }
        if (la() != P::VARID) {
            throw Unaccepted{};
        }
        if (la(1) == P::LBRACK) {
            afterBracket(pos_ + 1);
            const bool twoD = commas_[pos_ + 1] == 1;
            ParserRuleContext* ctx = twoD ? static_cast<ParserRuleContext*>(
                                                open<P::ARRAY2D_POST_INCREMENTContext, I>(parent))
                                          : open<P::ARRAY_POST_INCREMENTContext, I>(parent);
            consume(ctx);
            index(ctx, twoD);
            // With the index consumed the cursor should be on the operator.
            if (!isIncrement(la())) {
                throw Unaccepted{};
            }
            consume(ctx);
            close(ctx);
            return;
        }
        auto* ctx = open<P::VAR_POST_INCREMENTContext, I>(parent);
        consume(ctx);
        if (!isIncrement(la())) {
            throw Unaccepted{};
        }
        consume(ctx);
        close(ctx);
    }

    void function(ParserRuleContext* parent) {
        auto* ctx = open<P::FUNCTIONContext, P::FunctionContext>(parent);
        // Shared by call statements and calls inside expressions, which each wrap it in a context
        // of their own.
        match(ctx, P::VARID);
        match(ctx, P::LPAREN);
        functionParams(ctx);
        match(ctx, P::RPAREN);
        close(ctx);
    }

    void functionParams(ParserRuleContext* parent) {
        using F = P::FunctionParamsContext;
        const Nested nested(depth_);
        // Asked again for every argument, from the current position, whether it is the last one.
        // The numbers are the grammar's alternatives: 3 is empty, 1 is a single argument, and the
        // rest is an argument followed by a list. "f(a, b)" gives LIST(a, SINGLE(b)).
        const auto alternative = oracle_.predictArguments(pos_);
        if (!alternative) {
            throw Unaccepted{};
        }
        ParserRuleContext* ctx = nullptr;
        switch (*alternative) {
        case 3:
            // Consumes nothing; function() then matches the ")".
            ctx = open<P::FUNCTION_PARAM_EMPTYContext, F>(parent);
            break;
        case 1:
            ctx = open<P::FUNCTION_PARAM_SINGLEContext, F>(parent);
            paramExpression(ctx);
            break;
        default:
            ctx = open<P::FUNCTION_PARAM_LISTContext, F>(parent);
            paramExpression(ctx);
            match(ctx, P::COMMA);
            functionParams(ctx);
            break;
        }
        close(ctx);
    }

    void paramExpression(ParserRuleContext* parent) {
        auto* ctx = open<P::FUNCTION_PARAMETERContext, P::ParamExpressionContext>(parent);
        expression1(ctx);
        close(ctx);
    }

    // --- expressions ----------------------------------------------------------

    void expression1(ParserRuleContext* parent) {
        // This and the next two functions differ just in the context type, by which the tree tells
        // the operands of one construct apart, such as an index from the assigned value.
        auto* ctx = open<P::EXPRESSION1Context, P::Expression1Context>(parent);
        expression(ctx);
        close(ctx);
    }
    void expression2(ParserRuleContext* parent) {
        auto* ctx = open<P::EXPRESSION2Context, P::Expression2Context>(parent);
        expression(ctx);
        close(ctx);
    }
    void expression3(ParserRuleContext* parent) {
        auto* ctx = open<P::EXPRESSION3Context, P::Expression3Context>(parent);
        expression(ctx);
        close(ctx);
    }

    // A left-recursive operator level as ANTLR builds it: the first operand in
    // the level's "empty" alternative, each further operator wrapping what was
    // built so far as its left operand. `labelFor` makes the alternative of an
    // operator token of this level, or returns null.
    template <class Base, class Empty, class Operand, class LabelFor>
    void operatorLevel(ParserRuleContext* parent, Operand operand, LabelFor labelFor) {
        // Builds left-associative trees from the inside out. "a - b - c" starts as ADD_EXIT(a), is
        // wrapped as SUB(ADD_EXIT(a), b) and then as SUB(SUB(ADD_EXIT(a), b), c). Like the
        // temporary in open(), rule carries just the parent and the start.
        Base rule(parent, 0);
        rule.start = at(pos_);
        ParserRuleContext* ctx = nodes_.createInstance<Empty>(&rule);
        (this->*operand)(ctx);
        for (;;) {
            Base next(parent, 0);
            // The first token that is not an operator of this level gives null and is left for a
            // caller with lower precedence.
            ParserRuleContext* wider = labelFor(la(), &next);
            if (wider == nullptr) {
                break;
            }
            // Taken before the operator is consumed, while pos_ - 1 is still the last token of the
            // left operand.
            ctx->stop = at(pos_ - 1);
            // ctx was created as if it belonged to parent; now it becomes the left operand of
            // wider, and wider must begin where it began.
            ctx->parent = wider;
            wider->start = ctx->start;
            wider->addChild(ctx);
            consume(wider);
            (this->*operand)(wider);
            ctx = wider;
        }
        // Just the finished outermost node is attached. Adding nodes to parent inside the loop
        // would leave it with the inner operands as extra children.
        ctx->stop = at(pos_ - 1);
        ctx->parent = parent;
        parent->addChild(ctx);
    }

    template <class Label, class Base> ParserRuleContext* make(Base* rule) {
        // Returning the common base type lets the level lambdas pick between this and nullptr in
        // one conditional expression.
        return nodes_.createInstance<Label>(rule);
    }

    void expression(ParserRuleContext* parent) {
        // Counted once per whole expression and not per operator level. The chain from here down
        // to opMult() runs from the loosest binding to the tightest: each level takes the next one
        // as its operand.
        const Nested nested(depth_);
        operatorLevel<P::ExpressionContext, P::OR_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opAnd, [this](std::size_t t, P::ExpressionContext* r) {
                return t == P::T__8 ? make<P::OR_EXPRESSIONContext>(r) : nullptr;
            });
    }
    void opAnd(ParserRuleContext* parent) {
        operatorLevel<P::Op_andContext, P::AND_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opBinor, [this](std::size_t t, P::Op_andContext* r) {
                return t == P::T__9 ? make<P::AND_EXPRESSIONContext>(r) : nullptr;
            });
    }
    void opBinor(ParserRuleContext* parent) {
        operatorLevel<P::Op_binorContext, P::BINOR_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opBinxor, [this](std::size_t t, P::Op_binorContext* r) {
                return t == P::T__5 ? make<P::BINOR_EXPRESSIONContext>(r) : nullptr;
            });
    }
    void opBinxor(ParserRuleContext* parent) {
        operatorLevel<P::Op_binxorContext, P::BINEXOR_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opBinand, [this](std::size_t t, P::Op_binxorContext* r) {
                return t == P::T__7 ? make<P::BINEXOR_EXPRESSIONContext>(r) : nullptr;
            });
    }
    void opBinand(ParserRuleContext* parent) {
        // Its operand is the equality level, so, as in C, "a & b == c" means "a & (b == c)".
        operatorLevel<P::Op_binandContext, P::BINAND_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opEquate, [this](std::size_t t, P::Op_binandContext* r) {
                return t == P::T__6 ? make<P::BINAND_EXPRESSIONContext>(r) : nullptr;
            });
    }
    void opEquate(ParserRuleContext* parent) {
        operatorLevel<P::Op_equateContext, P::EQ_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opCompare,
            [this](std::size_t t, P::Op_equateContext* r) -> ParserRuleContext* {
                switch (t) {
                case P::T__10:
                    return make<P::EQ_EXPRESSIONContext>(r);
                case P::T__11:
                    return make<P::NEQ_EXPRESSIONContext>(r);
                default:
                    return nullptr;
                }
            });
    }
    void opCompare(ParserRuleContext* parent) {
        // Comparisons chain to the left like any other level: "a < b < c" compares the result of
        // "a < b" with c.
        operatorLevel<P::Op_compareContext, P::COMPARE_EXPRESSION_EMPTYContext>(
            parent, &DirectParser::opAdd,
            [this](std::size_t t, P::Op_compareContext* r) -> ParserRuleContext* {
                switch (t) {
                case P::T__12:
                    return make<P::COMPARE_LT_EXPRESSIONContext>(r);
                case P::T__13:
                    return make<P::COMPARE_GT_EXPRESSIONContext>(r);
                case P::T__14:
                    return make<P::COMPARE_LTE_EXPRESSIONContext>(r);
                case P::T__15:
                    return make<P::COMPARE_GTE_EXPRESSIONContext>(r);
                default:
                    return nullptr;
                }
            });
    }
    void opAdd(ParserRuleContext* parent) {
        operatorLevel<P::Op_addContext, P::ADD_EXITContext>(
            parent, &DirectParser::opMult,
            [this](std::size_t t, P::Op_addContext* r) -> ParserRuleContext* {
                switch (t) {
                case P::T__1:
                    return make<P::ADD_EXPRESSIONContext>(r);
                // A minus after a complete operand is binary, however the source is spaced: "a -1"
                // is a subtraction. In "a - -1" the second minus starts an operand and goes to
                // opUnary().
                case P::MINUS:
                    return make<P::SUB_EXPRESSIONContext>(r);
                default:
                    return nullptr;
                }
            });
    }
    void opMult(ParserRuleContext* parent) {
        // Binds tighter than addition: in "a + b * c" this level returns "b * c" as one operand of
        // the "+".
        operatorLevel<P::Op_multContext, P::MULT_EXITContext>(
            parent, &DirectParser::opUnary,
            [this](std::size_t t, P::Op_multContext* r) -> ParserRuleContext* {
                switch (t) {
                case P::T__2:
                    return make<P::MULT_EXPRESSIONContext>(r);
                case P::T__3:
                    return make<P::DIV_EXPRESSIONContext>(r);
                case P::T__4:
                    return make<P::MOD_EXPRESSIONContext>(r);
                default:
                    return nullptr;
                }
            });
    }

    void opUnary(ParserRuleContext* parent) {
        using U = P::Op_unaryContext;
        // The prefix operators nest by recursion, so "!-x" is NOT(MINUS(x)). An operand without a
        // prefix still gets its own UNARY_EXPRESSION_EMPTY level.
        ParserRuleContext* ctx = nullptr;
        switch (la()) {
        case P::T__16:
            ctx = open<P::UNARY_NOT_EXPRESSIONContext, U>(parent);
            break;
        case P::T__17:
            ctx = open<P::UNARY_NEG_EXPRESSIONContext, U>(parent);
            break;
        case P::MINUS:
            ctx = open<P::UNARY_MINUS_EXPRESSIONContext, U>(parent);
            break;
        default: {
            auto* plain = open<P::UNARY_EXPRESSION_EMPTYContext, U>(parent);
            value(plain);
            close(plain);
            return;
        }
        }
        // Counts just the prefix case, where the function calls itself; a plain value has returned
        // above without adding depth.
        const Nested nested(depth_);
        consume(ctx);
        opUnary(ctx);
        close(ctx);
    }

    void value(ParserRuleContext* parent) {
        using V = P::ValueContext;
        switch (la()) {
        // A name can begin several alternatives, which are told apart below by the token after it.
        case P::VARID:
            break;
        case P::LPAREN: {
            auto* ctx = open<P::VALUE_EXPRESSION_EXPRESSIONContext, V>(parent);
            consume(ctx);
            // Parenthesised text goes straight to expression(), without an expression1 context
            // between, and this is where nested parentheses add depth.
            expression(ctx);
            match(ctx, P::RPAREN);
            close(ctx);
            return;
        }
        case P::DECLITERAL:
        case P::FLOATLITERAL:
        case P::HEXLITERAL: {
            auto* ctx = open<P::VALUE_EXPRESSION_NUMBERContext, V>(parent);
            // The cursor is on a literal here, so number() takes its unsigned form.
            number(ctx);
            close(ctx);
            return;
        }
        case P::T__18:
        case P::T__19: {
            auto* ctx = open<P::VALUE_EXPRESSION_INCREMENTContext, V>(parent);
            increment(ctx);
            close(ctx);
            return;
        }
        default:
            throw Unaccepted{};
        }
        const std::size_t next = la(1);
        if (next == P::LPAREN) {
            auto* ctx = open<P::VALUE_EXPRESSION_FUNCTIONContext, V>(parent);
            function(ctx);
            close(ctx);
        } else if (isIncrement(next)) {
            auto* ctx = open<P::VALUE_EXPRESSION_INCREMENTContext, V>(parent);
            increment(ctx);
            close(ctx);
        } else if (next == P::T__0) {
            auto* ctx = open<P::VALUE_EXPRESSION_VARBITContext, V>(parent);
            consume(ctx);
            bit(ctx);
            close(ctx);
        } else if (next == P::LBRACK) {
            // The same lookahead as in assignment(), but any other token behind the "]" simply
            // ends the operand: in "a[i] + 1" the "+" is left for opAdd().
            const std::size_t after = typeAt(afterBracket(pos_ + 1));
            const bool twoD = commas_[pos_ + 1] == 1;
            if (isIncrement(after)) {
                auto* ctx = open<P::VALUE_EXPRESSION_INCREMENTContext, V>(parent);
                increment(ctx);
                close(ctx);
                return;
            }
            ParserRuleContext* ctx = nullptr;
            if (after == P::T__0) {
                ctx = twoD ? static_cast<ParserRuleContext*>(
                                 open<P::VALUE_EXPRESSION_ARRAYBIT2DContext, V>(parent))
                           : open<P::VALUE_EXPRESSION_ARRAYBITContext, V>(parent);
            } else {
                ctx = twoD ? static_cast<ParserRuleContext*>(
                                 open<P::VALUE_EXPRESSION_ARRAY2DContext, V>(parent))
                           : open<P::VALUE_EXPRESSION_ARRAYContext, V>(parent);
            }
            consume(ctx);
            index(ctx, twoD);
            if (after == P::T__0) {
                bit(ctx);
            }
            close(ctx);
        } else {
            // A bare name; the following token belongs to whichever rule is waiting above.
            auto* ctx = open<P::VALUE_EXPRESSION_VARContext, V>(parent);
            consume(ctx);
            close(ctx);
        }
    }

    std::vector<SourceToken>& tokens_;
    // Owns the tree nodes, so they live as long as the DirectParse, beyond this parser.
    antlr4::tree::ParseTreeTracker& nodes_;
    // Both this and commas_ are indexed by token, with meaningful entries just at "(" and "[".
    std::vector<std::size_t> closer_;
    std::vector<std::size_t> commas_;
    IfOracle oracle_;
    // Index of the next unread token; consume() is the one function that advances it.
    std::size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace

// Null means that this parser did not accept the source, not that the script is wrong; the caller
// gets no reason.
std::unique_ptr<DirectParse> parseDirect(std::string_view source) {
    // Kept on the heap so that the tokens and nodes stay at the same addresses when the result is
    // returned.
    auto parse = std::make_unique<DirectParse>();
    if (!lexDirect(source, parse->tokens)) {
        return nullptr;
    }
    try {
        DirectParser parser(*parse);
        // Set once the whole source has been accepted, so a returned parse has a complete tree. If
        // program() throws, the unique_ptr frees the tokens and the nodes built so far.
        parse->tree = parser.program();
    } catch (const Unaccepted&) {
        return nullptr;
    } catch (const LimitReached&) {
        return nullptr; // ANTLR's parse reports it
    }
    return parse;
}

} // namespace ostrelc::detail

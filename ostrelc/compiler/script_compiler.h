/*
 * Turns one ostrelC source string into a CompileResult: the parse tree is walked by visitor
 * overrides, while name tables and an instruction list build up in the object and are assembled
 * into the result after the walk. Value visitors do not hand code back through their antlrcpp::Any
 * result; they append it to the buffer that expressionOut_ points at. Statement visitors add to
 * instructions_ instead. Each table is a vector holding the entries with a map from name to
 * position beside it, so the two must change together. All of this state belongs to a single
 * compile and has to be cleared before the next one.
 */
#pragma once

// The code generator: a single-pass visitor over the ostrelC parse tree.
// Declarations allocate variables and emit their initialisers in place,
// statements and expressions emit instructions into one growing list, and
// forward jumps are patched once their targets are known.

#include "ostrelc/compiler/compile.h"
#include "ostrelc/compiler/instruction.h"
#include "ostrelc/compiler/literal.h"
#include "ostrelc/compiler/syntax.h"

#include <optional>
#include <ostrelCBaseVisitor.h>
#include <ostrelCParser.h>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrelc::detail {

using P = ostrelc_parser::ostrelCParser;

// One record serves globals, locals, system variables and aliases, so the meaning of address
// depends on the flags: check isLocal and system before using it. A default record describes a
// scalar, with length, rows and columns all 1.
struct Variable {
    std::string name;
    int varType = 0;
    bool system = false;
    int address = 0;       // globals: variable area; locals: slot; system: system index
    int modbusAddress = 0; // globals and system variables
    // The default is -1 because 0 is a real bit number; test for a negative value, not for zero.
    int bit = -1;          // one-bit aliases
    int length = 1;
    int rows = 1;
    int columns = 1;
    bool inputRegister = false;
    bool isAlias = false;
    bool isLocal = false;
};

// Built-in and user functions share this record. A user function keeps functionIndex at 0 and is
// described by the userFunc fields, so isUserDefined decides which half applies.
struct FunctionInfo {
    std::string name;
    int parameterCount = 0; // -1: any number
    int functionIndex = 0;  // FUNCTION_* id; 0 for user functions
    int maxIndexCount = -1; // -1: no per-call-site instance
    // Counts up during a compile, so it must start from 0 again for the next one or the instance
    // numbers would carry on from the previous script.
    int callIndexCount = 0; // instances handed out so far
    bool isUserDefined = false;
    int userFuncAddress = 0;
    int userFuncParamCount = 0;
    bool userFuncHasReturn = false;
    int localSlotCount = 0;
    // Being a set, it holds a function called ten times only once, and it iterates in name order,
    // independent of the order of the calls.
    std::set<std::string> callees;
};

// Rules without an override here fall back to the generated base visitor, which simply visits the
// children. A new grammar alternative therefore compiles without complaint but emits nothing of
// its own until it is overridden.
class ScriptCompiler : public ostrelc_parser::ostrelCBaseVisitor {
public:
    ScriptCompiler();

    // One compile of a valid UTF-8 source (see compileScript()).
    CompileResult compile(const std::string& source, ParseStrategy strategy);

    // --- visitor: top level and declarations -----------------------------
    antlrcpp::Any visitProgram(P::ProgramContext* ctx) override;
    antlrcpp::Any visitCONSTDEC_NUMBER(P::CONSTDEC_NUMBERContext* ctx) override;
    antlrcpp::Any visitVARDEC(P::VARDECContext* ctx) override;
    antlrcpp::Any visitVARDEC_ARRAY(P::VARDEC_ARRAYContext* ctx) override;
    antlrcpp::Any visitVARINIT_NUMBER(P::VARINIT_NUMBERContext* ctx) override;
    antlrcpp::Any visitVARINIT_CONST(P::VARINIT_CONSTContext* ctx) override;
    antlrcpp::Any visitVARINIT_ARRAY(P::VARINIT_ARRAYContext* ctx) override;
    antlrcpp::Any visitVARDEC_ALIAS(P::VARDEC_ALIASContext* ctx) override;
    antlrcpp::Any visitVARDEC_ALIAS_BIT(P::VARDEC_ALIAS_BITContext* ctx) override;
    antlrcpp::Any visitSLAVEDEC(P::SLAVEDECContext* ctx) override;
    antlrcpp::Any visitQUERYDEC(P::QUERYDECContext* ctx) override;
    antlrcpp::Any visitQUERYDEC_ARRAY(P::QUERYDEC_ARRAYContext* ctx) override;
    antlrcpp::Any visitFUNCDEC(P::FUNCDECContext* ctx) override;

    // --- visitor: statements ----------------------------------------------
    antlrcpp::Any visitStatement(P::StatementContext* ctx) override;
    antlrcpp::Any visitFUNCTION_STATEMENT(P::FUNCTION_STATEMENTContext* ctx) override;
    antlrcpp::Any visitIF_STATEMENT_WITHOUT_ELSE(P::IF_STATEMENT_WITHOUT_ELSEContext* ctx) override;
    // Two forward jumps are involved: one from a false condition to the else branch, and one from
    // the end of the first branch past the else branch. Neither target is known when its jump is
    // emitted.
    antlrcpp::Any visitIF_STATEMENT_WITH_ELSE(P::IF_STATEMENT_WITH_ELSEContext* ctx) override;
    antlrcpp::Any visitWhileStatement(P::WhileStatementContext* ctx) override;
    // The step of a for loop stands before the body in the source but runs after it, so visiting
    // the children in source order would give the wrong sequence.
    antlrcpp::Any visitForStatement(P::ForStatementContext* ctx) override;
    antlrcpp::Any visitTASK_STATEMENT(P::TASK_STATEMENTContext* ctx) override;
    antlrcpp::Any visitBlockStatement(P::BlockStatementContext* ctx) override;
    antlrcpp::Any visitRETURN_WITH_VALUE(P::RETURN_WITH_VALUEContext* ctx) override;
    antlrcpp::Any visitRETURN_VOID(P::RETURN_VOIDContext* ctx) override;

    // --- visitor: assignments and increments (emit) --------------------------
    antlrcpp::Any visitASSIGNMENT_VAR(P::ASSIGNMENT_VARContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_COMPOUND_VAR(P::ASSIGNMENT_COMPOUND_VARContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_VARBIT(P::ASSIGNMENT_VARBITContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_ARRAY(P::ASSIGNMENT_ARRAYContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_COMPOUND_ARRAY(P::ASSIGNMENT_COMPOUND_ARRAYContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_ARRAY2D(P::ASSIGNMENT_ARRAY2DContext* ctx) override;
    antlrcpp::Any
    visitASSIGNMENT_COMPOUND_ARRAY2D(P::ASSIGNMENT_COMPOUND_ARRAY2DContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_ARRAYBIT(P::ASSIGNMENT_ARRAYBITContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_ARRAYBIT2D(P::ASSIGNMENT_ARRAYBIT2DContext* ctx) override;
    antlrcpp::Any visitASSIGNMENT_INCREMENT(P::ASSIGNMENT_INCREMENTContext* ctx) override;

    // --- visitor: values (append to the current expression's code) ------------
    antlrcpp::Any visitVALUE_EXPRESSION_VAR(P::VALUE_EXPRESSION_VARContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_ARRAY(P::VALUE_EXPRESSION_ARRAYContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_ARRAY2D(P::VALUE_EXPRESSION_ARRAY2DContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_VARBIT(P::VALUE_EXPRESSION_VARBITContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_ARRAYBIT(P::VALUE_EXPRESSION_ARRAYBITContext* ctx) override;
    antlrcpp::Any
    visitVALUE_EXPRESSION_ARRAYBIT2D(P::VALUE_EXPRESSION_ARRAYBIT2DContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_FUNCTION(P::VALUE_EXPRESSION_FUNCTIONContext* ctx) override;
    antlrcpp::Any visitVALUE_EXPRESSION_NUMBER(P::VALUE_EXPRESSION_NUMBERContext* ctx) override;
    antlrcpp::Any
    visitVALUE_EXPRESSION_INCREMENT(P::VALUE_EXPRESSION_INCREMENTContext* ctx) override;

private:
    // The 64-bit extents let a product such as 70000 * 70000 = 4,900,000,000 be formed, where a
    // 32-bit int ends at 2,147,483,647. Variable stores plain int, so a size has to be
    // range-checked before it is copied there.
    struct Shape {
        std::int64_t rows = 1;
        std::int64_t columns = 1;
        // Needed because the extents alone cannot tell a one-dimensional array from a
        // two-dimensional one with a single row.
        bool twoDimensional = false;
    };
    // The map stores positions in locals, not pointers, so it stays valid when the vector
    // reallocates. The default info of 0 is also a possible index; only active tells whether a
    // function is open.
    struct FunctionScope {
        bool active = false;
        std::vector<Variable> locals;
        std::unordered_map<std::string, std::size_t> localIndex;
        // Starts at 1, so counting up from it never hands out slot 0.
        int nextSlot = 1;
        std::string name;
        std::size_t info = 0;
        bool returnedValue = false;
    };

    CompileResult compileWithinLimits(const std::string& source, ParseStrategy strategy);
    // Must cover every field under "Compile state"; a field added there and forgotten here would
    // leak from one compile into the next.
    void reset();
    // Since this can throw, the lines after a call may not run. Do not rely on them alone to
    // restore state such as expressionOut_.
    void addError(std::string message, int line); // throws TooManyErrors when the list is full
    void addInternalError(const std::string& text);
    static int lineOf(antlr4::ParserRuleContext* ctx);

    // Emission
    std::size_t emit(Instruction instruction);
    void emitAll(Code code);

    // Names
    const Constant* getConstant(const std::string& name) const;
    // Returns a copy, so changing the result does not alter the table entry.
    std::optional<Variable> getVariable(const std::string& name) const;
    std::optional<Variable> getGlobalOrSystem(const std::string& name) const;
    std::optional<std::size_t> getFunction(const std::string& name) const;
    bool isReserved(const std::string& name) const;

    // Declarations
    int typeByte(P::StorageContext* storage, P::Class_Context* cls, P::TypeContext* type) const;
    // An empty result means failure and differs from a default Shape, which is a valid 1 by 1
    // scalar.
    std::optional<Shape> arrayShape(P::ArrayContext* array, int line);
    bool checkDeclarationsOpen(int line);
    std::optional<Variable> addVariable(const std::string& name, int varType, const Shape& shape,
                                        int line);
    std::optional<Variable> addLocalVariable(const std::string& name, int varType,
                                             const Shape& shape, int line);
    void declareVariable(const std::string& name, int varType, const Shape& shape, int line);
    void declareInitialised(const std::string& name, int varType, const std::string& literalText,
                            int line);
    void declareAlias(const std::string& name, const std::string& target, P::ArrayContext* index,
                      antlr4::tree::TerminalNode* bitToken, int line);
    // The child contexts arrive as separate arguments because QUERYDEC and QUERYDEC_ARRAY are
    // distinct generated subclasses, and the accessors for their children sit on those subclasses,
    // not on QueryDeclContext.
    void declareQuery(P::QueryDeclContext* ctx, P::StorageContext* storage, P::Class_Context* cls,
                      P::TypeContext* type, const std::string& name, P::ArrayContext* array,
                      P::ParamListContext* params);
    static std::vector<std::string> paramTexts(P::ParamListContext* list);

    // Literals
    Code compileLiteral(const std::string& text, int line);
    // The value travels as 32 raw bits and isFloat says how to read them: the bits of 1.0,
    // 0x3F800000, would be 1065353216 as an integer.
    static Code compileLiteralValue(std::uint32_t value, bool isFloat);
    static Instruction ldl(int value);

    // Expressions
    Code compileExpression(antlr4::ParserRuleContext* node);
    void expressionInto(antlr4::ParserRuleContext* node, Code& out);
    Code compileIndex(antlr4::ParserRuleContext* index, int length, int line);
    Code flatIndex(antlr4::ParserRuleContext* row, antlr4::ParserRuleContext* column,
                   const Variable& array, int line);
    // The bit a literal or constant names; refused (with the error) at `bitCount` or above.
    std::optional<int> resolveBitToken(antlr4::tree::TerminalNode* token, int line, int bitCount);
    bool compileCall(P::FunctionContext* ctx, Code& out);
    // Returns its code instead of emitting it, which suits both the statement form and the value
    // form of an increment.
    Code compileIncrement(P::IncrementContext* ctx);

    // Variable access
    Instruction varInstruction(int globalOpcode, int localOpcode, const Variable& v,
                               int address) const;
    // The address is passed apart from the variable, so a caller can name an element other than
    // the one at v.address.
    Instruction bitInstruction(int globalOpcode, int localOpcode, const Variable& v, int address,
                               int bit) const;
    Instruction load(const Variable& v) const;
    Instruction store(const Variable& v) const;
    std::optional<Variable> resolveTarget(const std::string& name, bool indexed, int line);
    static bool isReadOnly(const Variable& v);
    // A Modbus register is 16 bits wide, so a 32-bit element takes two, and element 3 of such an
    // array begins six registers after its base.
    static int registersPerElement(int varType);
    static int sizeInBits(const Variable& v);

    // Control flow
    void compileStatement(antlr4::ParserRuleContext* statement);
    void compileCondition(antlr4::ParserRuleContext* expression1);
    // The reference may point into a vector element, so use it at once and do not hold it while
    // functions or tasks are being added.
    std::set<std::string>& currentCalleeSet();

    // After the walk
    void patchTaskPools();
    int nextFreeAddress() const;
    CompileResult buildResult(const std::string& source);

    // Compile state
    std::vector<CompileError> errors_;
    Code instructions_;
    int asmLength_ = 0;
    std::vector<Constant> constants_;
    std::unordered_map<std::string, std::size_t> constantIndex_;
    std::vector<FunctionInfo> functions_;
    std::unordered_map<std::string, std::size_t> functionIndex_;
    std::vector<Variable> systemVariables_;
    std::unordered_map<std::string, std::size_t> systemIndex_;
    std::vector<Variable> globals_; // variables and aliases, in declaration order
    std::unordered_map<std::string, std::size_t> globalIndex_;
    std::vector<NamedEntry> named_;
    std::vector<CalendarEntry> calendar_;
    std::vector<SlaveEntry> slaves_;
    // Runs parallel to slaves_: entry i belongs to slave i, so both must grow together.
    std::vector<std::string> slaveInterfaces_; // the interface word of each slave
    std::vector<QueryEntry> queries_;
    int currentTask_ = -1;
    int taskCount_ = 0;
    std::vector<std::size_t> taskInstructions_;
    std::vector<std::set<std::string>> taskCallees_;
    std::set<std::string> mainCallees_;
    FunctionScope function_;
    // Optional because index 0 is a real function and could not stand for "none".
    std::optional<std::size_t> lastCalled_;
    bool logMode_ = false;
    bool declarationsFinished_ = false;
    // Wider than int so that summing many pools cannot overflow before the total is checked.
    std::int64_t localPoolSlots_ = 0; // local slots of the main program and every task pool
    // A non-owning pointer to a buffer of the expression being compiled. Expressions nest, as in
    // a[b[i]], so whoever redirects it must put the previous value back, or the outer expression's
    // remaining code would land in the wrong or a destroyed buffer.
    Code* expressionOut_ = nullptr;   // where value visitors append their code
    int statementLine_ = -1;          // line of the statement being compiled
};

} // namespace ostrelc::detail

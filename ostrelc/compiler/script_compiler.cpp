/*
 * Turns the text of a script into bytecode for a stack machine, together with a listing and the
 * tables of variables, slaves and queries, in one walk over the ANTLR parse tree. compile() moves
 * the work to a large stack; compileWithinLimits() resets the state, parses, walks the program,
 * appends END, fills in the task pools, checks the device limits and builds the result. Value
 * visitors append to the buffer behind expressionOut_, while statement visitors emit into
 * instructions_, whose byte length asmLength_ is the address of the next instruction and the
 * source of jump targets. Errors collect in errors_ while the walk goes on, and a single one
 * withholds the bytecode. Global declarations must precede the first statement, which sets
 * declarationsFinished_.
 */
#include "ostrelc/compiler/script_compiler.h"

#include "ostrelc/compiler/builtins.h"
#include "ostrelc/compiler/limits.h"
#include "ostrelc/compiler/messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cctype>
#include <device/device_constants.h>
#include <stdexcept>
#include <typeinfo>

namespace ostrelc::detail {
namespace {

using antlr4::ParserRuleContext;
using antlr4::tree::TerminalNode;

// An array element's bit field holds bits 0-15.
constexpr int kElementBits = 16;

// Takes its argument by value and changes the copy, so the caller's text keeps its case. The words
// of slave and query parameters are compared through it.
std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which is what a char above 127 becomes where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Whether a dynamic type is a rule context's. A child in a tree that is
// compiled is a rule context or a terminal node (TerminalNodeImpl; error nodes
// are only found in trees with syntax errors, which are never compiled).
// dynamic_cast walked the class hierarchy comparing type names, and so does
// comparing two different type_info objects; rule types already seen are
// remembered by their type_info object (each denotes one type), so telling a
// child's kind mostly costs a pointer comparison.
// (Shared by all compile threads: every entry ever stored names a rule type.)
std::array<std::atomic<const std::type_info*>, 512> gKnownRuleTypes{};

// The address of the type_info object picks one of the 512 slots, after its low four bits, which
// say little for aligned objects, are dropped: address 0x5010 gives 0x501, that is 1281, and slot
// 257. Two types that share a slot overwrite each other; that costs another full comparison but
// cannot give a wrong answer.
bool isRuleType(const std::type_info& type) {
    std::atomic<const std::type_info*>& slot =
        gKnownRuleTypes[(reinterpret_cast<std::uintptr_t>(&type) >> 4) % gKnownRuleTypes.size()];
    // Relaxed order is enough: the loaded pointer is compared and not followed, and type_info
    // objects live until the program ends.
    if (slot.load(std::memory_order_relaxed) == &type) {
        return true;
    }
    // Terminal types are tested after the cache and are not stored in it, because a hit in the
    // cache has to mean "rule type".
    if (type == typeid(antlr4::tree::TerminalNodeImpl) ||
        type == typeid(antlr4::tree::ErrorNodeImpl)) {
        return false;
    }
    slot.store(&type, std::memory_order_relaxed);
    return true;
}

// The static_cast stands in for a dynamic_cast and is valid because isRuleType() has just excluded
// the terminal types. The node must not be null: typeid of a dereferenced null pointer throws
// std::bad_typeid.
ParserRuleContext* asRule(antlr4::tree::ParseTree* node) {
    return isRuleType(typeid(*node)) ? static_cast<ParserRuleContext*>(node) : nullptr;
}

// The complement of asRule(): whatever is not a rule context is taken to be a terminal. This holds
// as long as a tree contains just these two kinds of node.
TerminalNode* asTerminal(antlr4::tree::ParseTree* node) {
    return asRule(node) == nullptr ? static_cast<TerminalNode*>(node) : nullptr;
}

// The rule index of context class T (each rule's contexts share it).
template <class T> std::size_t ruleIndexOf() {
    // A throwaway context without a parent is built just to ask for its index. The function-local
    // static does this once per T, and its initialisation is thread-safe, which matters because
    // compiles can run on several threads at once.
    static const std::size_t index = T(nullptr, 0).getRuleIndex();
    return index;
}

// The n-th child of ctx of rule context T, as the generated accessor (ctx->t())
// finds it, without its two dynamic_casts per child.
template <class T> T* childOf(ParserRuleContext* ctx, std::size_t n = 0) {
    const std::size_t rule = ruleIndexOf<T>();
    for (antlr4::tree::ParseTree* child : ctx->children) {
        ParserRuleContext* r = asRule(child);
        // The decrement stands last in the condition, so n counts down for matching children
        // alone: with n = 1 the first match takes n to 0 and the second one is returned.
        if (r != nullptr && r->getRuleIndex() == rule && n-- == 0) {
            return static_cast<T*>(r);
        }
    }
    // A missing child is a normal answer. Optional parts of a declaration, such as its storage or
    // class, reach typeByte() as null and leave their bits at 0.
    return nullptr;
}

// The n-th terminal child of ctx of token type `type` (ctx->TYPE(n)).
TerminalNode* tokenOf(ParserRuleContext* ctx, std::size_t type, std::size_t n = 0) {
    // Looks at direct children and not at the whole subtree, so a name inside an index or an
    // operand, which belongs to a deeper context, does not shift n.
    for (antlr4::tree::ParseTree* child : ctx->children) {
        TerminalNode* t = asTerminal(child);
        if (t != nullptr && t->getSymbol()->getType() == type && n-- == 0) {
            return t;
        }
    }
    return nullptr;
}

// The source text of a subtree, its tokens' texts joined (what getText()
// gives, without the string stream it builds for every rule context).
void appendText(antlr4::tree::ParseTree* node, std::string& out) {
    if (ParserRuleContext* rule = asRule(node)) {
        // The texts are joined with nothing between them, so a number made of several tokens comes
        // out as the one string that makeConstant() reads.
        for (antlr4::tree::ParseTree* child : rule->children) {
            appendText(child, out);
        }
    } else {
        out += static_cast<TerminalNode*>(node)->getSymbol()->getText();
    }
}

std::string textOf(antlr4::tree::ParseTree* node) {
    std::string out;
    appendText(node, out);
    return out;
}

// The bit of "name.N" or "name.CONSTANT": a decimal literal or a constant's name.
TerminalNode* bitTokenOf(ParserRuleContext* ctx) {
    // VARID 0 is the variable itself, so a bit given by a constant is VARID 1. With neither
    // present the result is null, which resolveBitToken() turns into an empty optional without
    // adding an error.
    TerminalNode* literal = tokenOf(ctx, P::DECLITERAL);
    return literal != nullptr ? literal : tokenOf(ctx, P::VARID, 1);
}

// The n-th child of ctx that is a rule context (nullptr if there is none).
ParserRuleContext* ruleChild(ParserRuleContext* ctx, std::size_t n) {
    // Accepting null lets calls be chained, as in ruleChild(childOf<T>(ctx), 0), without a test in
    // between.
    if (ctx == nullptr) {
        return nullptr;
    }
    for (antlr4::tree::ParseTree* child : ctx->children) {
        if (auto* rule = asRule(child)) {
            if (n == 0) {
                return rule;
            }
            --n;
        }
    }
    return nullptr;
}

// The operator of a compound assignment: the token just before "=".
std::string compoundOperator(ParserRuleContext* ctx) {
    // Starts at 1 because the operator is read at i - 1. With the children v, +, = and a value,
    // "=" is found at i = 2 and the result is "+". Without a "=" the result is empty, and
    // opInstr() answers that with an exception.
    for (std::size_t i = 1; i < ctx->children.size(); ++i) {
        auto* t = asTerminal(ctx->children[i]);
        if (t != nullptr && t->getSymbol()->getType() == P::ASSIGN) {
            return ctx->children[i - 1]->getText();
        }
    }
    return {};
}

// Maps the operators that binary expressions and compound assignments share. An unknown one throws
// std::logic_error, which compileWithinLimits() catches and records as an internal error; an
// operator added to the grammar therefore needs an entry here or in binaryOpcode().
int opInstr(const std::string& op) {
    if (op == "+")
        return device::ASM_ADD;
    if (op == "-")
        return device::ASM_SUB;
    if (op == "*")
        return device::ASM_MUL;
    if (op == "/")
        return device::ASM_DIV;
    if (op == "%")
        return device::ASM_MOD;
    if (op == "&")
        return device::ASM_AND;
    if (op == "|")
        return device::ASM_OR;
    if (op == "^")
        return device::ASM_XOR;
    throw std::logic_error("operador desconocido '" + op + "'");
}

// Handles the logical and comparison operators and leaves the rest to opInstr(). Both && and ||
// become plain two-operand instructions: expressionInto() has put out the code of both sides by
// then, with no jump between them, so a call on the right side runs whatever the left side gives.
int binaryOpcode(const std::string& op) {
    if (op == "||")
        return device::ASM_LOGICAL_OR;
    if (op == "&&")
        return device::ASM_LOGICAL_AND;
    if (op == "==")
        return device::ASM_EQ;
    if (op == "!=")
        return device::ASM_NE;
    if (op == "<")
        return device::ASM_LT;
    if (op == ">")
        return device::ASM_GT;
    if (op == "<=")
        return device::ASM_LE;
    if (op == ">=")
        return device::ASM_GE;
    return opInstr(op);
}

// Nodes of these rules have either one child, and are then passed through, or three: left operand,
// operator, right operand. expressionInto() depends on that shape, so a rule may be listed here
// only if it keeps it.
bool isOperatorRule(std::size_t rule) {
    switch (rule) {
    case P::RuleExpression:
    case P::RuleOp_and:
    case P::RuleOp_binor:
    case P::RuleOp_binxor:
    case P::RuleOp_binand:
    case P::RuleOp_equate:
    case P::RuleOp_compare:
    case P::RuleOp_add:
    case P::RuleOp_mult:
        return true;
    default:
        return false;
    }
}

// These rules carry no operator. Their distinct context types are what lets childOf() tell the
// index of an assignment from its value; for the generated code they are transparent.
bool isWrapperRule(std::size_t rule) {
    return rule == P::RuleExpression1 || rule == P::RuleExpression2 || rule == P::RuleExpression3 ||
           rule == P::RuleParamExpression;
}

// Both operands must be non-negative. The test divides instead of multiplying, so a product that
// would overflow is not formed: for 2^30 and 2^20 the limit 2^40 / 2^30 is 1024, which 2^20
// exceeds, and the result is 2^40. That cap does not fit in an int, so callers compare before they
// narrow.
std::int64_t mulSaturating(std::int64_t a, std::int64_t b) {
    if (a != 0 && b > kDecimalSaturation / a) {
        return kDecimalSaturation;
    }
    return a * b;
}

// Decimal slave/query parameter ("-" allowed); anything else, or a missing
// parameter, counts as 0.
std::int64_t numericParam(const std::vector<std::string>& params, std::size_t i) {
    // Callers that cannot work with 0 test for it themselves, as the period checks in
    // visitSLAVEDEC do; such a test also catches a missing or misspelt parameter.
    if (i >= params.size()) {
        return 0;
    }
    std::string_view text = params[i];
    const bool negative = text.starts_with("-");
    if (negative) {
        text.remove_prefix(1);
    }
    // Checked here because the parser called below is meant for digits alone. "-12" gives -12,
    // while "1.5", "0x10" and a lone "-" give 0.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    const std::int64_t v = parseDecimalSaturating(text);
    return negative ? -v : v;
}

// Accepts exactly four decimal parts of 0 to 255 separated by dots; blanks, signs and empty parts
// are refused. An empty optional is the one sign of failure, and the caller words the error.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(const std::string& text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view number = std::string_view(text).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start);
        // The test of part comes first and rejects a fifth number before it could be written past
        // the end of out.
        if (part >= 4 || number.empty() || !std::all_of(number.begin(), number.end(), [](char c) {
                return c >= '0' && c <= '9';
            })) {
            return std::nullopt;
        }
        const std::int64_t v = parseDecimalSaturating(number);
        if (v > 255) {
            return std::nullopt;
        }
        out[part++] = static_cast<std::uint8_t>(v);
        // The last number has no dot after it. A trailing dot instead leads to one more round, in
        // which the text is rejected.
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    // Reached when the text ran out early: three numbers leave part at 3.
    if (part != 4) {
        return std::nullopt;
    }
    return out;
}

// Empty both for a missing parameter and for an unknown word; visitSLAVEDEC reports the two with
// the same message.
std::optional<int> encodingOf(const std::vector<std::string>& params, std::size_t i) {
    if (i >= params.size()) {
        return std::nullopt;
    }
    const std::string word = lower(params[i]);
    if (word == "little_endian") {
        return device::LITTLE_ENDIAN_FORMAT;
    }
    if (word == "big_endian") {
        return device::BIG_ENDIAN_FORMAT;
    }
    return std::nullopt;
}

// compileCall() drops the result of these calls itself, and visitFUNCTION_STATEMENT uses the same
// test to avoid a second POP, so the two have to agree. The index is compared for builtins alone,
// since visitFUNCDEC does not set functionIndex.
bool isBlockingBuiltin(const FunctionInfo& f) {
    return !f.isUserDefined && (f.functionIndex == device::FUNCTION_DELAY ||
                                f.functionIndex == device::FUNCTION_DELAY_LOOP ||
                                f.functionIndex == device::FUNCTION_WAIT);
}

// For these functions compileCall() switches logMode_ on, and a variable among the arguments then
// compiles to its address instead of its value.
bool isLogFamily(const FunctionInfo& f) {
    return !f.isUserDefined &&
           (f.functionIndex == device::FUNCTION_LOG || f.functionIndex == device::FUNCTION_REPORT ||
            f.functionIndex == device::FUNCTION_LOG_ON_CHANGE ||
            f.functionIndex == device::FUNCTION_REPORT_ON_CHANGE);
}

// A literal index written as plain decimal digits (no parentheses, no sign).
bool isPlainDecimal(ParserRuleContext* index) {
    // Start and stop being the same token means that the whole expression is that token. "(3)" and
    // "3 + 1" fail the test and take the general path of compileIndex().
    return index != nullptr && index->getStart() == index->getStop() &&
           index->getStart()->getType() == P::DECLITERAL;
}

// Text for the listing: the name "level" at address 12 gives "level(12)".
std::string operand(const std::string& name, int address) {
    return name + "(" + std::to_string(address) + ")";
}

} // namespace

// Loads the builtin tables at once, so lookups work on a fresh object. compileWithinLimits()
// resets again before each source, which lets one object compile several in turn.
ScriptCompiler::ScriptCompiler() {
    reset();
}

// --- state -----------------------------------------------------------------------

void ScriptCompiler::reset() {
    // What one compile leaves behind would leak into the next, so a new member that the walk
    // writes to needs a line in this method.
    errors_.clear();
    instructions_.clear();
    asmLength_ = 0;

    constants_.clear();
    constantIndex_.clear();
    // Builtin constants pass through makeConstant() as decimal text, like user constants, so users
    // of getConstant() can rely on both text and value. A name the device table does not know
    // counts as 0. The index holds positions, because push_back may move the elements.
    for (std::string_view name : builtinConstantNames()) {
        const auto value = device::find(name);
        constants_.push_back(makeConstant(std::string(name), std::to_string(value.value_or(0))));
        constantIndex_.emplace(std::string(name), constants_.size() - 1);
    }

    functions_.clear();
    functionIndex_.clear();
    // Builtins enter the index first. emplace() does not replace an entry, so a user function
    // declared later under the name of a builtin does not take over its calls.
    for (const BuiltinFunction& b : builtinFunctions()) {
        // A fresh FunctionInfo also restarts callIndexCount, from which compileCall() hands out
        // instance numbers.
        FunctionInfo f;
        f.name = std::string(b.name);
        f.parameterCount = b.parameters;
        f.functionIndex = b.id;
        f.maxIndexCount = b.maxInstances;
        functions_.push_back(std::move(f));
        functionIndex_.emplace(std::string(b.name), functions_.size() - 1);
    }

    systemVariables_.clear();
    systemIndex_.clear();
    // The address of a system variable is its own index and not a place in script memory; v.system
    // travels into the patch calls to mark the difference. One row with `elements` columns is the
    // same form that arrayShape() gives a one-dimensional array.
    for (const SystemVariable& s : systemVariables()) {
        Variable v;
        v.name = std::string(s.name);
        v.varType = s.varType;
        v.system = true;
        v.address = s.index;
        v.modbusAddress = s.modbusAddress;
        v.length = s.elements;
        v.rows = 1;
        v.columns = s.elements;
        v.inputRegister = s.inputRegister;
        systemVariables_.push_back(v);
        systemIndex_.emplace(v.name, systemVariables_.size() - 1);
    }

    globals_.clear();
    globalIndex_.clear();
    named_.clear();
    calendar_.clear();
    slaves_.clear();
    slaveInterfaces_.clear();
    queries_.clear();
    // -1 means that no task is being compiled; currentCalleeSet() and compileCall() test for >= 0.
    currentTask_ = -1;
    taskCount_ = 0;
    taskInstructions_.clear();
    taskCallees_.clear();
    mainCallees_.clear();
    function_ = FunctionScope{};
    lastCalled_.reset();
    logMode_ = false;
    declarationsFinished_ = false;
    expressionOut_ = nullptr;
    statementLine_ = -1;
}

// The qualifier is needed because the member's own name hides the free function. That function
// throws TooManyErrors once the list is full, so statements after a call to addError() may not
// run; compileWithinLimits() ends the walk on that exception.
void ScriptCompiler::addError(std::string message, int line) {
    detail::addError(errors_, std::move(message), line);
}

// Called from the catch handlers of compileWithinLimits(), where a further exception would escape
// from compile(). The line is -1 because the place in the source is not known there.
void ScriptCompiler::addInternalError(const std::string& text) {
    try {
        addError(messages::internalError(text), -1);
    } catch (const TooManyErrors&) {
        // the list was full: it now ends with the closing entry
    }
}

// -1 stands for "no line", given when there is no context or it has no start token.
int ScriptCompiler::lineOf(ParserRuleContext* ctx) {
    return ctx != nullptr && ctx->getStart() != nullptr
               ? static_cast<int>(ctx->getStart()->getLine())
               : -1;
}

// Returns a position in instructions_, not a byte address. Callers keep it to patch a jump later,
// since a reference would dangle once push_back reallocates. The length is counted right away, so
// an instruction emitted with an open target must already have its final size, or later addresses
// would be off.
std::size_t ScriptCompiler::emit(Instruction instruction) {
    asmLength_ += instruction.length;
    instructions_.push_back(std::move(instruction));
    return instructions_.size() - 1;
}

// Code in a buffer has no address of its own until it gets here. Jumps that depend on asmLength_
// are for that reason emitted directly by the statement visitors and not collected in a Code.
void ScriptCompiler::emitAll(Code code) {
    for (Instruction& i : code) {
        emit(std::move(i));
    }
}

// --- names -----------------------------------------------------------------------

const Constant* ScriptCompiler::getConstant(const std::string& name) const {
    // The pointer leads into constants_ and is valid until the next constant is added.
    const auto it = constantIndex_.find(name);
    return it == constantIndex_.end() ? nullptr : &constants_[it->second];
}

std::optional<Variable> ScriptCompiler::getVariable(const std::string& name) const {
    // Locals are searched first, so a parameter or local hides a global of the same name. It
    // cannot hide a system variable or a constant declared before it, because isReserved() refuses
    // those names at the declaration.
    if (function_.active) {
        const auto it = function_.localIndex.find(name);
        if (it != function_.localIndex.end()) {
            return function_.locals[it->second];
        }
    }
    return getGlobalOrSystem(name);
}

std::optional<Variable> ScriptCompiler::getGlobalOrSystem(const std::string& name) const {
    // Leaves out locals. declareAlias() calls it directly because an alias is a global entry with
    // a fixed address, which a slot in a function's frame does not have.
    if (const auto it = systemIndex_.find(name); it != systemIndex_.end()) {
        return systemVariables_[it->second];
    }
    if (const auto it = globalIndex_.find(name); it != globalIndex_.end()) {
        return globals_[it->second];
    }
    return std::nullopt;
}

std::optional<std::size_t> ScriptCompiler::getFunction(const std::string& name) const {
    // Gives an index and not a pointer, because functions_ grows as functions are declared, also
    // while the body of another one is being compiled.
    const auto it = functionIndex_.find(name);
    if (it == functionIndex_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Also true for user constants, which visitCONSTDEC_NUMBER adds to constantIndex_. Names of
// globals are not covered: addVariable() and declareAlias() check globalIndex_ themselves, and a
// local may share its name with a global.
bool ScriptCompiler::isReserved(const std::string& name) const {
    const auto words = keywords();
    if (std::find(words.begin(), words.end(), name) != words.end()) {
        return true;
    }
    for (const BuiltinFunction& b : builtinFunctions()) {
        if (b.name == name) {
            return true;
        }
    }
    return constantIndex_.contains(name) || systemIndex_.contains(name);
}

// --- helpers on variables ---------------------------------------------------------

int ScriptCompiler::registersPerElement(int varType) {
    // Bits 4 to 6 hold the value type. The comparison relies on the order of the type codes: those
    // from TYPE_LONG up take two 16-bit registers, those below it one.
    return (varType & 0x70) >= device::TYPE_LONG ? 2 : 1;
}

int ScriptCompiler::sizeInBits(const Variable& v) {
    // An alias for a single bit has one bit to offer, so 0 is the sole bit number
    // resolveBitToken() accepts for it. Other variables have 16 or 32.
    return v.isAlias && v.bit >= 0 ? 1 : registersPerElement(v.varType) * 16;
}

bool ScriptCompiler::isReadOnly(const Variable& v) {
    // Bits 2 and 3 hold the binding. declareQuery() sets the read binding after the variable has
    // been declared, so a variable that receives a query's result is read-only from then on.
    const int binding = v.varType & 0x0C;
    return v.inputRegister || binding == device::TYPE_CALENDAR ||
           binding == device::TYPE_QUERY_READ;
}

// v.isLocal selects the opcode, so callers pass both forms. The address is a parameter of its own
// because array initialisers store into elements that lie beyond v.address.
Instruction ScriptCompiler::varInstruction(int globalOpcode, int localOpcode, const Variable& v,
                                           int address) const {
    const int op = v.isLocal ? localOpcode : globalOpcode;
    Instruction i(op);
    i.patchByte(address, v.system, v.varType,
                std::string(opcodeName(op)) + " " + operand(v.name, address));
    return i;
}

// The bit must lie in 0 to 15, as it selects within one 16-bit register. Callers either move
// higher bits on to the next register first or bound the bit by kElementBits.
Instruction ScriptCompiler::bitInstruction(int globalOpcode, int localOpcode, const Variable& v,
                                           int address, int bit) const {
    const int op = v.isLocal ? localOpcode : globalOpcode;
    Instruction i(op);
    i.patchBit(address, v.system, bit, v.varType,
               std::string(opcodeName(op)) + " " + operand(v.name, address) + "." +
                   std::to_string(bit));
    return i;
}

// Reads a single bit for a bit alias and the whole value for other variables. It does not look at
// the array shape; visitors reject a bare array name before they get here.
Instruction ScriptCompiler::load(const Variable& v) const {
    if (v.isAlias && v.bit >= 0) {
        int address = v.address;
        int bit = v.bit;
        // An alias of a bit in a two-register variable can go up to 31: bit 20 at address 5
        // becomes bit 4 at address 6.
        while (bit >= 16) {
            ++address;
            bit -= 16;
        }
        return bitInstruction(device::ASM_LDBIT, device::ASM_LDBIT_LOCAL, v, address, bit);
    }
    return varInstruction(device::ASM_LD, device::ASM_LD_LOCAL, v, v.address);
}

// The mirror of load(), with the same carry of high bits. The two must stay in step, or "x += 1"
// on a bit alias would read one bit and write another.
Instruction ScriptCompiler::store(const Variable& v) const {
    if (v.isAlias && v.bit >= 0) {
        int address = v.address;
        int bit = v.bit;
        while (bit >= 16) {
            ++address;
            bit -= 16;
        }
        return bitInstruction(device::ASM_STBIT, device::ASM_STBIT_LOCAL, v, address, bit);
    }
    return varInstruction(device::ASM_ST, device::ASM_ST_LOCAL, v, v.address);
}

// The gate for assignments and increments; initialisers do not pass through it. The first failing
// check reports and an empty result tells the caller to stop. With `indexed` set the array checks
// are skipped, and compileIndex() bounds the index later.
std::optional<Variable> ScriptCompiler::resolveTarget(const std::string& name, bool indexed,
                                                      int line) {
    // Constants are tested before variables so that writing to one gets a message of its own
    // instead of "does not exist".
    if (getConstant(name) != nullptr) {
        addError(messages::cantModifyConst(name), line);
        return std::nullopt;
    }
    auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return std::nullopt;
    }
    if (!indexed) {
        if (v->length > 1 && v->rows == 1) {
            addError(messages::varIsArray(name), line);
            return std::nullopt;
        }
        if (v->rows > 1) {
            addError(messages::varIs2DArray(name), line);
            return std::nullopt;
        }
    }
    if (isReadOnly(*v)) {
        addError(messages::readOnly(name), line);
        return std::nullopt;
    }
    return v;
}

// --- literals ---------------------------------------------------------------------

Instruction ScriptCompiler::ldl(int value) {
    // For small numbers such as indices, sizes and addresses: the low 16 bits are kept, so 70000
    // would become 4464. Full 32-bit values go through compileLiteralValue().
    Instruction i(device::ASM_LDL);
    const int v = value & 0xFFFF;
    i.patchConstant(v, "LDL " + std::to_string(v));
    return i;
}

// One or two instructions: the first loads the low half, and its opcode tells a float, a value
// with bit 31 set and the remaining ones apart; LDH supplies the high half if it is not zero.
// 0x00012345 gives LDL 9029 and LDH 1; the float 1.0, whose bits are 0x3F800000, gives LDLF 0 and
// LDH 16256.
Code ScriptCompiler::compileLiteralValue(std::uint32_t value, bool isFloat) {
    const int low = static_cast<int>(value & 0xFFFF);
    const int high = static_cast<int>(value >> 16);
    const int op =
        isFloat ? device::ASM_LDLF : ((value & 0x80000000u) ? device::ASM_LDLS : device::ASM_LDL);
    Code code;
    Instruction first(op);
    first.patchConstant(low, std::string(opcodeName(op)) + " " + std::to_string(low));
    code.push_back(std::move(first));
    if (high != 0) {
        Instruction second(device::ASM_LDH);
        second.patchConstant(high, "LDH " + std::to_string(high));
        code.push_back(std::move(second));
    }
    return code;
}

// Empty code means that the text was no valid number and the error is recorded. A valid literal
// yields at least one instruction, so callers can test code.empty().
Code ScriptCompiler::compileLiteral(const std::string& text, int line) {
    const Constant c = makeConstant({}, text);
    if (!c.isValid()) {
        addError(messages::invalidNumber(text), line);
        return {};
    }
    return compileLiteralValue(c.value, c.isFloat());
}

// --- expressions -----------------------------------------------------------------

Code ScriptCompiler::compileExpression(ParserRuleContext* node) {
    // Returns the code instead of emitting it, which lets callers arrange the pieces: arguments
    // from last to first, an index after the value it goes with.
    Code out;
    expressionInto(node, out);
    return out;
}

// Operator chains are walked with loops, not recursion: a long "a + b + c ..."
// is a parse tree as deep as it is long.
void ScriptCompiler::expressionInto(ParserRuleContext* node, Code& out) {
    // Puts out postfix code: operands first, then their operator. The loop steps through nodes
    // that add no code and recurses just for operands, so nested parentheses around a value cost
    // no machine stack here.
    CompileLimits::checkStack();
    while (node != nullptr) {
        const std::size_t rule = node->getRuleIndex();
        if (isWrapperRule(rule)) {
            node = ruleChild(node, 0);
            continue;
        }
        if (isOperatorRule(rule)) {
            // A precedence level whose operator is not used has one child; go on with that one.
            if (node->children.size() != 3) {
                node = ruleChild(node, 0);
                continue;
            }
            // Collected from the last operator to the first: for a - b - c the spine holds the
            // node of "- c", then that of "- b", and leftmost ends at a. Going through it
            // backwards gives a, b, SUB, c, SUB, which keeps the grouping to the left.
            std::vector<ParserRuleContext*> spine;
            ParserRuleContext* leftmost = node;
            while (leftmost != nullptr && leftmost->getRuleIndex() == rule &&
                   leftmost->children.size() == 3) {
                spine.push_back(leftmost);
                leftmost = ruleChild(leftmost, 0);
            }
            expressionInto(leftmost, out);
            for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
                expressionInto(ruleChild(*it, 1), out);
                out.emplace_back(binaryOpcode((*it)->children[1]->getText()));
            }
            return;
        }
        if (rule == P::RuleOp_unary) {
            if (node->children.size() != 2) {
                node = ruleChild(node, 0);
                continue;
            }
            // Prefix operators are gathered in source order and applied from the innermost
            // outwards. For -!x the code is LDL 0, x, NOT, SUB.
            std::vector<std::string> ops;
            while (node != nullptr && node->getRuleIndex() == P::RuleOp_unary &&
                   node->children.size() == 2) {
                ops.push_back(node->children[0]->getText());
                node = ruleChild(node, 0);
            }
            // The zeros have to be pushed before the operand, because each SUB takes its left side
            // from below the value it negates. One zero is needed per "-", whatever stands between
            // them.
            for (const std::string& op : ops) {
                if (op == "-") {
                    out.push_back(ldl(0)); // -x is 0 - x
                }
            }
            expressionInto(node, out);
            for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
                // Anything that is neither "!" nor "~" counts as minus and must have a matching
                // zero from the loop above.
                out.emplace_back(*it == "!" ? device::ASM_NOT
                                            : (*it == "~" ? device::ASM_COM : device::ASM_SUB));
            }
            return;
        }
        if (rule == P::RuleValue && node->getStart()->getType() == P::LPAREN) {
            node = ruleChild(node, 0); // "(" expression ")", the one value that starts so
            continue;
        }
        // A value: its visitor appends to `out`.
        Code* saved = expressionOut_;
        // Saved and restored because a value can contain expressions of its own, in an index or in
        // call arguments, that go into other buffers. An exception skips the restore; reset()
        // clears the pointer before the next compile.
        expressionOut_ = &out;
        node->accept(this);
        expressionOut_ = saved;
        return;
    }
}

// Puts an index on the stack, bounded by `length`. A plain number is checked now; any other form,
// a named constant included, is followed by LDL length and MOD, so the device reduces it at run
// time: with length 10 an index of 12 addresses element 2.
Code ScriptCompiler::compileIndex(ParserRuleContext* index, int length, int line) {
    const bool savedMode = logMode_;
    // Inside the argument of a log call the array may stand for an address, but its index is
    // needed as a value, so the mode is off while the index is compiled.
    logMode_ = false;
    Code code = compileExpression(index);
    logMode_ = savedMode;
    if (isPlainDecimal(index)) {
        // A literal index is used as written; it must lie inside the dimension.
        if (parseDecimalSaturating(index->getStart()->getText()) >= length) {
            // The code is returned all the same, so the caller's flow does not change; the
            // recorded error is what stops the output.
            addError(messages::wrongArrayIndex, line);
        }
        return code;
    }
    code.push_back(ldl(length));
    code.emplace_back(device::ASM_MOD);
    return code;
}

// Flattens row by row: column + row * columns. In a 3 x 4 array row 2 and column 1 give 1 + 2 * 4
// = 9. The column goes onto the stack first, so the row can be multiplied on top of it and ADD
// joins the two. Bounding the coordinates separately keeps a column that is too large from running
// into the next row.
Code ScriptCompiler::flatIndex(ParserRuleContext* row, ParserRuleContext* column,
                               const Variable& array, int line) {
    Code code = compileIndex(column, array.columns, line);
    Code rowCode = compileIndex(row, array.rows, line);
    code.insert(code.end(), std::make_move_iterator(rowCode.begin()),
                std::make_move_iterator(rowCode.end()));
    code.push_back(ldl(array.columns));
    code.emplace_back(device::ASM_MUL);
    code.emplace_back(device::ASM_ADD);
    return code;
}

// An empty result tells the caller to give up. An unknown constant or a bit out of range has been
// reported by then; a null token is not reported.
std::optional<int> ScriptCompiler::resolveBitToken(TerminalNode* token, int line, int bitCount) {
    if (token == nullptr) {
        return std::nullopt;
    }
    const std::string text = token->getText();
    std::int64_t bit = 0;
    std::string written; // the number as the message shows it
    if (token->getSymbol()->getType() == P::DECLITERAL) {
        bit = parseDecimalSaturating(text);
        // Drops leading zeros for the message: "017" is shown as 17 and "00" as 0.
        const std::size_t digit = text.find_first_not_of('0');
        written = digit == std::string::npos ? "0" : text.substr(digit);
    } else {
        const Constant* c = getConstant(text);
        if (c == nullptr) {
            addError(messages::constNotDeclared(text), line);
            return std::nullopt;
        }
        // The 32-bit unsigned value is widened, so it cannot be negative and the upper bound below
        // suffices: a constant of -1 arrives as 4294967295 and is refused.
        bit = c->value;
        written = std::to_string(c->value);
    }
    if (bit >= bitCount) {
        addError(messages::wrongBit(written), line);
        return std::nullopt;
    }
    return static_cast<int>(bit);
}

// --- values ----------------------------------------------------------------------

antlrcpp::Any ScriptCompiler::visitVALUE_EXPRESSION_VAR(P::VALUE_EXPRESSION_VARContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    const int line = lineOf(ctx);
    // Constants come before variables and use no memory: the literal is compiled again at each
    // use. This also holds in log mode, where a constant keeps its value and has no address.
    if (const Constant* c = getConstant(name)) {
        Code literal = compileLiteral(c->text, line);
        out.insert(out.end(), literal.begin(), literal.end());
        return {};
    }
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    if (v->length > 1 && v->rows == 1) {
        addError(messages::varIsArray(name), line);
        return {};
    }
    if (v->rows > 1) {
        addError(messages::varIs2DArray(name), line);
        return {};
    }
    // The class sits in the low two bits of varType. A variable that is neither telemetry nor
    // attribute is refused before its address is pushed.
    if (logMode_) {
        const int cls = v->varType & 3;
        if (cls != device::TYPE_TELEMETRY && cls != device::TYPE_ATTRIBUTE) {
            addError(messages::wrongLogParam(name), line);
            return {};
        }
        out.push_back(ldl(v->address)); // log/report take the variable's address
        return {};
    }
    out.push_back(load(*v));
    return {};
}

namespace {

// Pushes the address of an element (flat index already on the stack).
void elementAddress(Code& out, const Variable& v, Instruction (*ldl)(int)) {
    // The stack holds an element number, while addresses count registers, so two-register types
    // double it first. Element 3 of such an array at address 20 lies at 3 * 2 + 20 = 26.
    if ((v.varType & 0x70) >= device::TYPE_LONG) {
        out.push_back(ldl(2));
        out.emplace_back(device::ASM_MUL);
    }
    out.push_back(ldl(v.address));
    out.emplace_back(device::ASM_ADD);
}

} // namespace

// Reads one element: the index, then LDI with the array's base address. In log mode the element's
// address is computed on the stack instead. Two-dimensional arrays are not refused; their single
// index runs over the flat length, rows * columns.
antlrcpp::Any ScriptCompiler::visitVALUE_EXPRESSION_ARRAY(P::VALUE_EXPRESSION_ARRAYContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    const int line = lineOf(ctx);
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    const bool logging = logMode_;
    if (logging) {
        const int cls = v->varType & 3;
        if (cls != device::TYPE_TELEMETRY && cls != device::TYPE_ATTRIBUTE) {
            addError(messages::wrongLogParam(name), line);
            return {};
        }
    }
    Code index = compileIndex(childOf<P::Expression1Context>(ctx), v->length, line);
    out.insert(out.end(), index.begin(), index.end());
    if (logging) {
        elementAddress(out, *v, &ScriptCompiler::ldl);
    } else {
        out.push_back(varInstruction(device::ASM_LDI, device::ASM_LDI_LOCAL, *v, v->address));
    }
    return {};
}

// Works like the one-index visitor, except that flatIndex() bounds row and column separately and
// joins them into the flat index.
antlrcpp::Any
ScriptCompiler::visitVALUE_EXPRESSION_ARRAY2D(P::VALUE_EXPRESSION_ARRAY2DContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    const int line = lineOf(ctx);
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    const bool logging = logMode_;
    if (logging) {
        const int cls = v->varType & 3;
        if (cls != device::TYPE_TELEMETRY && cls != device::TYPE_ATTRIBUTE) {
            addError(messages::wrongLogParam(name), line);
            return {};
        }
    }
    Code index = flatIndex(childOf<P::Expression1Context>(ctx), childOf<P::Expression2Context>(ctx),
                           *v, line);
    out.insert(out.end(), index.begin(), index.end());
    if (logging) {
        elementAddress(out, *v, &ScriptCompiler::ldl);
    } else {
        out.push_back(varInstruction(device::ASM_LDI, device::ASM_LDI_LOCAL, *v, v->address));
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitVALUE_EXPRESSION_VARBIT(P::VALUE_EXPRESSION_VARBITContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID, 0)->getText();
    const int line = lineOf(ctx);
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    // Reading a bit has no array check (assigning one has): "a.3" of an array
    // reads bit 3 of its first element.
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, sizeInBits(*v));
    if (!bit) {
        return {};
    }
    int address = v->address;
    // For a bit alias *bit can only be 0, since sizeInBits() gives 1, and b is the alias's own
    // bit. Otherwise b is the number as written: bit 18 of a variable at address 7 is read as bit
    // 2 at address 8.
    int b = (v->isAlias && v->bit >= 0) ? v->bit + *bit : *bit;
    while (b >= 16) { // bits 16-31 live in the second register
        ++address;
        b -= 16;
    }
    out.push_back(bitInstruction(device::ASM_LDBIT, device::ASM_LDBIT_LOCAL, *v, address, b));
    return {};
}

antlrcpp::Any
ScriptCompiler::visitVALUE_EXPRESSION_ARRAYBIT(P::VALUE_EXPRESSION_ARRAYBITContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID, 0)->getText();
    const int line = lineOf(ctx);
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    Code index = compileIndex(childOf<P::Expression1Context>(ctx), v->length, line);
    // The limit is 16 also for elements of two-register types, as the instruction carries the bit
    // within one register. The index code is held back until the bit has proved valid.
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, kElementBits);
    if (!bit) {
        return {};
    }
    out.insert(out.end(), index.begin(), index.end());
    out.push_back(
        bitInstruction(device::ASM_LDBITI, device::ASM_LDBITI_LOCAL, *v, v->address, *bit));
    return {};
}

antlrcpp::Any
ScriptCompiler::visitVALUE_EXPRESSION_ARRAYBIT2D(P::VALUE_EXPRESSION_ARRAYBIT2DContext* ctx) {
    Code& out = *expressionOut_;
    const std::string name = tokenOf(ctx, P::VARID, 0)->getText();
    const int line = lineOf(ctx);
    const auto v = getVariable(name);
    if (!v) {
        addError(messages::varNotExist(name), line);
        return {};
    }
    Code index = flatIndex(childOf<P::Expression1Context>(ctx), childOf<P::Expression2Context>(ctx),
                           *v, line);
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, kElementBits);
    if (!bit) {
        return {};
    }
    out.insert(out.end(), index.begin(), index.end());
    out.push_back(
        bitInstruction(device::ASM_LDBITI, device::ASM_LDBITI_LOCAL, *v, v->address, *bit));
    return {};
}

antlrcpp::Any
ScriptCompiler::visitVALUE_EXPRESSION_FUNCTION(P::VALUE_EXPRESSION_FUNCTIONContext* ctx) {
    Code& out = *expressionOut_;
    Code call;
    // The call is built in a buffer of its own, so a refused one leaves no stray arguments in the
    // expression.
    if (compileCall(childOf<P::FunctionContext>(ctx), call)) {
        out.insert(out.end(), call.begin(), call.end());
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitVALUE_EXPRESSION_NUMBER(P::VALUE_EXPRESSION_NUMBERContext* ctx) {
    Code& out = *expressionOut_;
    Code literal = compileLiteral(textOf(childOf<P::NumberContext>(ctx)), lineOf(ctx));
    out.insert(out.end(), literal.begin(), literal.end());
    return {};
}

antlrcpp::Any
ScriptCompiler::visitVALUE_EXPRESSION_INCREMENT(P::VALUE_EXPRESSION_INCREMENTContext* ctx) {
    Code& out = *expressionOut_;
    Code code = compileIncrement(childOf<P::IncrementContext>(ctx));
    out.insert(out.end(), code.begin(), code.end());
    return {};
}

// --- calls -----------------------------------------------------------------------

std::set<std::string>& ScriptCompiler::currentCalleeSet() {
    // The innermost scope gets the call: a function before the task, the task before the main
    // program. patchTaskPools() reads these sets after the walk to size the frames. Use the
    // reference at once, as functions_ and taskCallees_ can grow and move.
    if (function_.active) {
        return functions_[function_.info].callees;
    }
    if (currentTask_ >= 0) {
        return taskCallees_[static_cast<std::size_t>(currentTask_)];
    }
    return mainCallees_;
}

// Appends a complete call to `out` and returns true, or leaves `out` untouched and returns false.
// On success lastCalled_ names the function, which visitFUNCTION_STATEMENT uses to decide whether
// a result has to be dropped.
bool ScriptCompiler::compileCall(P::FunctionContext* ctx, Code& out) {
    declarationsFinished_ = true;
    auto* call = dynamic_cast<P::FUNCTIONContext*>(ctx);
    if (call == nullptr) {
        return false;
    }
    const std::string name = tokenOf(call, P::VARID)->getText();
    const int line = lineOf(ctx);
    // Finds only what has been declared so far, so a function must stand before its callers. It
    // can call itself, because visitFUNCDEC registers the name before it compiles the body.
    const auto index = getFunction(name);
    if (!index) {
        addError(messages::funcNotExist(name), line);
        return false;
    }

    // The parameter list is a chain of contexts, with one argument per link. Following it in a
    // loop keeps a long list from using up the machine stack.
    std::vector<P::ParamExpressionContext*> args;
    for (P::FunctionParamsContext* p = childOf<P::FunctionParamsContext>(call); p != nullptr;) {
        if (auto* list = dynamic_cast<P::FUNCTION_PARAM_LISTContext*>(p)) {
            args.push_back(childOf<P::ParamExpressionContext>(list));
            p = childOf<P::FunctionParamsContext>(list);
        } else if (auto* single = dynamic_cast<P::FUNCTION_PARAM_SINGLEContext*>(p)) {
            args.push_back(childOf<P::ParamExpressionContext>(single));
            p = nullptr;
        } else {
            p = nullptr;
        }
    }

    // A call nested in an argument sets the mode for its own arguments and puts this one back
    // afterwards.
    const bool savedMode = logMode_;
    logMode_ = isLogFamily(functions_[*index]);
    // Arguments are compiled into separate buffers first, since TASK_MARK has to go before them
    // and their order on the stack is the reverse of their order here.
    std::vector<Code> argCodes;
    argCodes.reserve(args.size());
    for (P::ParamExpressionContext* arg : args) {
        argCodes.push_back(compileExpression(arg));
    }
    logMode_ = savedMode;

    // Fetched after the arguments, when calls nested in them have already taken their instance
    // numbers: for a counted builtin called inside its own argument, the inner call gets 0 and the
    // outer one 1.
    FunctionInfo& f = functions_[*index];
    // A negative parameterCount switches the check off. For a user function the count is set
    // before its body is compiled, so recursive calls are checked too.
    if (f.parameterCount >= 0 && args.size() != static_cast<std::size_t>(f.parameterCount)) {
        addError(messages::wrongParamCount(name, f.parameterCount, args.size()), line);
        return false;
    }
    lastCalled_ = index;

    Code code;
    if (f.isUserDefined) {
        currentCalleeSet().insert(f.name);
        // Pushed from the end, so the first argument ends up on top of the stack. visitFUNCDEC
        // stores its parameters from the first on to match; changing one order without the other
        // would swap the arguments.
        for (auto it = argCodes.rbegin(); it != argCodes.rend(); ++it) {
            code.insert(code.end(), it->begin(), it->end());
        }
        Instruction callInstruction(device::ASM_CALL);
        // The address is already final, because visitFUNCDEC sets it before the body. A call
        // therefore needs no later patch, not even a recursive one.
        callInstruction.patchJump(f.userFuncAddress, "CALL " + operand(f.name, f.userFuncAddress));
        code.push_back(std::move(callInstruction));
        out.insert(out.end(), code.begin(), code.end());
        return true;
    }

    const bool blocking = isBlockingBuiltin(f);
    const bool inContext = currentTask_ >= 0 || function_.active;
    // TASK_MARK goes in front of the arguments and TASK_YIELD behind the call. The main program,
    // outside tasks and functions, gets neither.
    if (blocking && inContext) {
        code.emplace_back(device::ASM_TASK_MARK);
    }
    for (auto it = argCodes.rbegin(); it != argCodes.rend(); ++it) {
        code.insert(code.end(), it->begin(), it->end());
    }
    // The number of arguments lies on top of the arguments themselves. The two on-change functions
    // do not get it.
    if (f.functionIndex == device::FUNCTION_LOG || f.functionIndex == device::FUNCTION_REPORT) {
        code.push_back(ldl(static_cast<int>(args.size())));
    }
    // With a maxIndexCount of 0 or more, a call gets its own number, counted from 0: if the limit
    // is 4, the calls get 0 to 3 and a fifth is refused. The number belongs to the place in the
    // source, so a call in a loop uses the same one in each round.
    if (f.maxIndexCount >= 0) {
        if (f.callIndexCount >= f.maxIndexCount) {
            addError(messages::tooManyCalls(name, f.maxIndexCount), line);
            return false;
        }
        code.push_back(ldl(f.callIndexCount));
        ++f.callIndexCount;
    }
    Instruction calls(device::ASM_CALLS);
    calls.patchByteParam(f.functionIndex, "CALLS " + f.name);
    code.push_back(std::move(calls));
    if (blocking) {
        if (inContext) {
            code.emplace_back(device::ASM_TASK_YIELD);
        }
        // The result is dropped here, after the yield if there is one, which is why
        // visitFUNCTION_STATEMENT emits no POP for these functions.
        code.emplace_back(device::ASM_POP);
    }
    out.insert(out.end(), code.begin(), code.end());
    return true;
}

// --- increments and assignments -------------------------------------------------

Code ScriptCompiler::compileIncrement(P::IncrementContext* ctx) {
    // Produces the same code for the prefix and the postfix form. The code is returned and not
    // emitted, since the increment can stand inside an expression as well as alone.
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    // The operator is the first child in "++v" and the last in "v++", so looking at the first one
    // settles the form.
    const std::string first = ctx->children.front()->getText();
    const std::string op =
        (first == "++" || first == "--") ? first : ctx->children.back()->getText();
    const int opcode = op == "++" ? device::ASM_ADD : device::ASM_SUB;

    // The six grammar alternatives are reduced to three pointers: e1 null means a plain variable,
    // e2 null means a single index.
    TerminalNode* id = nullptr;
    P::Expression1Context* e1 = nullptr;
    P::Expression2Context* e2 = nullptr;
    if (auto* c = dynamic_cast<P::VAR_POST_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
    } else if (auto* c = dynamic_cast<P::VAR_PRE_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
    } else if (auto* c = dynamic_cast<P::ARRAY_POST_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
        e1 = childOf<P::Expression1Context>(c);
    } else if (auto* c = dynamic_cast<P::ARRAY_PRE_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
        e1 = childOf<P::Expression1Context>(c);
    } else if (auto* c = dynamic_cast<P::ARRAY2D_POST_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
        e1 = childOf<P::Expression1Context>(c);
        e2 = childOf<P::Expression2Context>(c);
    } else if (auto* c = dynamic_cast<P::ARRAY2D_PRE_INCREMENTContext*>(ctx)) {
        id = tokenOf(c, P::VARID);
        e1 = childOf<P::Expression1Context>(c);
        e2 = childOf<P::Expression2Context>(c);
    }
    if (id == nullptr) {
        return {};
    }
    const auto v = resolveTarget(id->getText(), e1 != nullptr, line);
    if (!v) {
        return {};
    }
    Code code;
    if (e1 == nullptr) {
        code.push_back(load(*v));
        code.push_back(ldl(1));
        code.emplace_back(opcode);
        code.push_back(store(*v));
        return code;
    }
    code = e2 == nullptr ? compileIndex(e1, v->length, line) : flatIndex(e1, e2, *v, line);
    // CP duplicates the index, so its expression runs once even if it contains a call: LDI uses
    // one copy and the other waits below the value. FLIP then brings the index back on top, where
    // STI expects it, as in visitASSIGNMENT_ARRAY.
    code.emplace_back(device::ASM_CP);
    code.push_back(varInstruction(device::ASM_LDI, device::ASM_LDI_LOCAL, *v, v->address));
    code.push_back(ldl(1));
    code.emplace_back(opcode);
    code.emplace_back(device::ASM_FLIP);
    code.push_back(varInstruction(device::ASM_STI, device::ASM_STI_LOCAL, *v, v->address));
    return code;
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_VAR(P::ASSIGNMENT_VARContext* ctx) {
    declarationsFinished_ = true;
    // The target is resolved before the right side is compiled. If it is refused, the right side
    // is skipped and its errors are not reported in this run.
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), false, lineOf(ctx));
    if (!v) {
        return {};
    }
    Code code = compileExpression(childOf<P::Expression1Context>(ctx));
    code.push_back(store(*v));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_COMPOUND_VAR(P::ASSIGNMENT_COMPOUND_VARContext* ctx) {
    declarationsFinished_ = true;
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), false, lineOf(ctx));
    if (!v) {
        return {};
    }
    Code code;
    // The old value goes first because it is the left operand, which matters for -, / and %. It is
    // also read before the right side runs, so a call there that changes the variable does not
    // affect the value used.
    code.push_back(load(*v));
    Code value = compileExpression(childOf<P::Expression1Context>(ctx));
    code.insert(code.end(), value.begin(), value.end());
    code.emplace_back(opInstr(compoundOperator(ctx)));
    code.push_back(store(*v));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_VARBIT(P::ASSIGNMENT_VARBITContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    // Passing false refuses arrays here; reading a bit has no such check.
    const auto v = resolveTarget(tokenOf(ctx, P::VARID, 0)->getText(), false, line);
    if (!v) {
        return {};
    }
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, sizeInBits(*v));
    if (!bit) {
        return {};
    }
    int address = v->address;
    // The same carry as in reading: bit 31 of a variable at address 4 is written as bit 15 at
    // address 5. A bit alias accepts bit 0 alone and uses its own bit.
    int b = (v->isAlias && v->bit >= 0) ? v->bit + *bit : *bit;
    while (b >= 16) {
        ++address;
        b -= 16;
    }
    Code code = compileExpression(childOf<P::Expression1Context>(ctx));
    code.push_back(bitInstruction(device::ASM_STBIT, device::ASM_STBIT_LOCAL, *v, address, b));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_ARRAY(P::ASSIGNMENT_ARRAYContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), true, line);
    if (!v) {
        return {};
    }
    // The value comes first and the index second, since STI takes the index from the top of the
    // stack. Here Expression1 is the index and Expression2 the value.
    Code code = compileExpression(childOf<P::Expression2Context>(ctx));
    Code index = compileIndex(childOf<P::Expression1Context>(ctx), v->length, line);
    code.insert(code.end(), index.begin(), index.end());
    code.push_back(varInstruction(device::ASM_STI, device::ASM_STI_LOCAL, *v, v->address));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any
ScriptCompiler::visitASSIGNMENT_COMPOUND_ARRAY(P::ASSIGNMENT_COMPOUND_ARRAYContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), true, line);
    if (!v) {
        return {};
    }
    Code code = compileIndex(childOf<P::Expression1Context>(ctx), v->length, line);
    // The CP and FLIP pattern of compileIncrement(), with the right side in place of the 1. The
    // right side runs while the saved index lies below it, so it must leave exactly one value on
    // the stack.
    code.emplace_back(device::ASM_CP);
    code.push_back(varInstruction(device::ASM_LDI, device::ASM_LDI_LOCAL, *v, v->address));
    Code value = compileExpression(childOf<P::Expression2Context>(ctx));
    code.insert(code.end(), value.begin(), value.end());
    code.emplace_back(opInstr(compoundOperator(ctx)));
    code.emplace_back(device::ASM_FLIP);
    code.push_back(varInstruction(device::ASM_STI, device::ASM_STI_LOCAL, *v, v->address));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_ARRAY2D(P::ASSIGNMENT_ARRAY2DContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), true, line);
    if (!v) {
        return {};
    }
    // Expression1 and Expression2 are row and column in this form, so the value is Expression3.
    Code code = compileExpression(childOf<P::Expression3Context>(ctx));
    Code index = flatIndex(childOf<P::Expression1Context>(ctx), childOf<P::Expression2Context>(ctx),
                           *v, line);
    code.insert(code.end(), index.begin(), index.end());
    code.push_back(varInstruction(device::ASM_STI, device::ASM_STI_LOCAL, *v, v->address));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any
ScriptCompiler::visitASSIGNMENT_COMPOUND_ARRAY2D(P::ASSIGNMENT_COMPOUND_ARRAY2DContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID)->getText(), true, line);
    if (!v) {
        return {};
    }
    Code code = flatIndex(childOf<P::Expression1Context>(ctx), childOf<P::Expression2Context>(ctx),
                          *v, line);
    // Row and column are already joined into one flat index, so a single CP is enough to keep the
    // position for the store.
    code.emplace_back(device::ASM_CP);
    code.push_back(varInstruction(device::ASM_LDI, device::ASM_LDI_LOCAL, *v, v->address));
    Code value = compileExpression(childOf<P::Expression3Context>(ctx));
    code.insert(code.end(), value.begin(), value.end());
    code.emplace_back(opInstr(compoundOperator(ctx)));
    code.emplace_back(device::ASM_FLIP);
    code.push_back(varInstruction(device::ASM_STI, device::ASM_STI_LOCAL, *v, v->address));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_ARRAYBIT(P::ASSIGNMENT_ARRAYBITContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID, 0)->getText(), true, line);
    if (!v) {
        return {};
    }
    // The bit is part of the instruction and has to be known now, while the index is worked out at
    // run time. Resolving it first means that no code is built for a bit that is refused.
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, kElementBits);
    if (!bit) {
        return {};
    }
    Code code = compileExpression(childOf<P::Expression2Context>(ctx));
    Code index = compileIndex(childOf<P::Expression1Context>(ctx), v->length, line);
    code.insert(code.end(), index.begin(), index.end());
    code.push_back(
        bitInstruction(device::ASM_STBITI, device::ASM_STBITI_LOCAL, *v, v->address, *bit));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_ARRAYBIT2D(P::ASSIGNMENT_ARRAYBIT2DContext* ctx) {
    declarationsFinished_ = true;
    const int line = lineOf(ctx);
    const auto v = resolveTarget(tokenOf(ctx, P::VARID, 0)->getText(), true, line);
    if (!v) {
        return {};
    }
    const auto bit = resolveBitToken(bitTokenOf(ctx), line, kElementBits);
    if (!bit) {
        return {};
    }
    Code code = compileExpression(childOf<P::Expression3Context>(ctx));
    Code index = flatIndex(childOf<P::Expression1Context>(ctx), childOf<P::Expression2Context>(ctx),
                           *v, line);
    code.insert(code.end(), index.begin(), index.end());
    code.push_back(
        bitInstruction(device::ASM_STBITI, device::ASM_STBITI_LOCAL, *v, v->address, *bit));
    emitAll(std::move(code));
    return {};
}

antlrcpp::Any ScriptCompiler::visitASSIGNMENT_INCREMENT(P::ASSIGNMENT_INCREMENTContext* ctx) {
    // compileIncrement() also sets declarationsFinished_, so this statement closes the
    // declarations like the other assignments do.
    emitAll(compileIncrement(childOf<P::IncrementContext>(ctx)));
    return {};
}

// --- statements ------------------------------------------------------------------

antlrcpp::Any ScriptCompiler::visitProgram(P::ProgramContext* ctx) {
    // Goes strictly in source order, because names have to be declared before use and addresses
    // follow from the code emitted so far. Terminals such as the end-of-file token are skipped.
    for (antlr4::tree::ParseTree* child : ctx->children) {
        ParserRuleContext* item = asRule(child);
        if (item == nullptr) {
            continue;
        }
        if (item->getRuleIndex() == P::RuleDeclStatement) {
            item->accept(this);
        } else if (item->getRuleIndex() == P::RuleStatement) {
            compileStatement(item);
        }
    }
    return {};
}

// Accepts null, so callers can pass on the result of ruleChild() or childOf() without testing it.
// Throws LimitReached when the nesting has used up the stack budget.
void ScriptCompiler::compileStatement(ParserRuleContext* statement) {
    if (statement != nullptr) {
        CompileLimits::checkStack();
        statement->accept(this);
    }
}

antlrcpp::Any ScriptCompiler::visitStatement(P::StatementContext* ctx) {
    CompileLimits::checkStack();
    // Kept for the LimitReached handler in compileWithinLimits(), which has no context to take a
    // line from; it then reports the statement begun last.
    statementLine_ = lineOf(ctx);
    if (ParserRuleContext* inner = ruleChild(ctx, 0)) {
        inner->accept(this);
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitFUNCTION_STATEMENT(P::FUNCTION_STATEMENTContext* ctx) {
    Code code;
    if (!compileCall(childOf<P::FunctionContext>(ctx), code)) {
        return {};
    }
    emitAll(std::move(code));
    // Calls among the arguments set lastCalled_ too, but earlier: compileCall() assigns it after
    // compiling the arguments, so here it names the outer function.
    const FunctionInfo& f = functions_[*lastCalled_];
    // A call used as a statement must leave the stack as it was, so an unused result is popped.
    // Blocking builtins are excluded because compileCall() has already dropped theirs.
    const bool leavesValue = f.isUserDefined ? f.userFuncHasReturn : !isBlockingBuiltin(f);
    if (leavesValue) {
        emit(Instruction(device::ASM_POP));
    }
    return {};
}

void ScriptCompiler::compileCondition(ParserRuleContext* expression1) {
    // Leaves the condition's value on the stack for the JMPCN that the callers emit next.
    emitAll(compileExpression(expression1));
}

antlrcpp::Any
ScriptCompiler::visitIF_STATEMENT_WITHOUT_ELSE(P::IF_STATEMENT_WITHOUT_ELSEContext* ctx) {
    declarationsFinished_ = true;
    compileCondition(ruleChild(childOf<P::IfExpressionWOEContext>(ctx), 0));
    // Emitted with its target open. Once the body has been compiled, asmLength_ is the address
    // just behind it, and that is where a false condition goes.
    const std::size_t jump = emit(Instruction(device::ASM_JMPCN));
    compileStatement(ruleChild(childOf<P::ThenStatementWOEContext>(ctx), 0));
    instructions_[jump].patchJump(asmLength_, "JMPCN " + std::to_string(asmLength_));
    return {};
}

antlrcpp::Any ScriptCompiler::visitIF_STATEMENT_WITH_ELSE(P::IF_STATEMENT_WITH_ELSEContext* ctx) {
    declarationsFinished_ = true;
    compileCondition(ruleChild(childOf<P::IfExpressionWEContext>(ctx), 0));
    const std::size_t toElse = emit(Instruction(device::ASM_JMPCN));
    compileStatement(ruleChild(childOf<P::ThenStatementWEContext>(ctx), 0));
    // This jump must be emitted before toElse is patched: a false condition then lands behind it,
    // on the first instruction of the else part, while the then part jumps over that part.
    const std::size_t toEnd = emit(Instruction(device::ASM_JMP));
    instructions_[toElse].patchJump(asmLength_, "JMPCN " + std::to_string(asmLength_));
    compileStatement(ruleChild(childOf<P::ElseStatementContext>(ctx), 0));
    instructions_[toEnd].patchJump(asmLength_, "JMP " + std::to_string(asmLength_));
    return {};
}

antlrcpp::Any ScriptCompiler::visitWhileStatement(P::WhileStatementContext* ctx) {
    declarationsFinished_ = true;
    // The address of the condition, not of the body, so the condition is computed again in each
    // round. As it is known in advance, the jump back can be patched before it is emitted.
    const int top = asmLength_;
    compileCondition(ruleChild(childOf<P::WhileExpressionContext>(ctx), 0));
    const std::size_t jump = emit(Instruction(device::ASM_JMPCN));
    compileStatement(ruleChild(childOf<P::WhileThenStatementContext>(ctx), 0));
    Instruction back(device::ASM_JMP);
    back.patchJump(top, "JMP " + std::to_string(top));
    emit(std::move(back));
    // Patched after the jump back is in place, so leaving the loop lands behind that jump and not
    // on it.
    instructions_[jump].patchJump(asmLength_, "JMPCN " + std::to_string(asmLength_));
    return {};
}

antlrcpp::Any ScriptCompiler::visitForStatement(P::ForStatementContext* ctx) {
    declarationsFinished_ = true;
    // The layout is: initial assignment, condition, JMPCN to the end, body, update, JMP to the
    // condition. The update stands before the body in the source but is compiled after it.
    if (ParserRuleContext* init = ruleChild(childOf<P::ForAssignmentContext>(ctx), 0)) {
        init->accept(this);
    }
    const int top = asmLength_;
    compileCondition(ruleChild(childOf<P::ForExpressionContext>(ctx), 0));
    const std::size_t jump = emit(Instruction(device::ASM_JMPCN));
    compileStatement(ruleChild(childOf<P::ForThenStatementContext>(ctx), 0));
    if (ParserRuleContext* update = ruleChild(childOf<P::ForUpdateAssignmentContext>(ctx), 0)) {
        update->accept(this);
    }
    Instruction back(device::ASM_JMP);
    back.patchJump(top, "JMP " + std::to_string(top));
    emit(std::move(back));
    instructions_[jump].patchJump(asmLength_, "JMPCN " + std::to_string(asmLength_));
    return {};
}

antlrcpp::Any ScriptCompiler::visitTASK_STATEMENT(P::TASK_STATEMENTContext* ctx) {
    declarationsFinished_ = true;
    // The number is also the position of this task in taskCallees_ and taskInstructions_.
    // patchTaskPools() relies on the three advancing together. The limit on tasks is tested after
    // the walk, on the final count.
    const int n = taskCount_++;
    currentTask_ = n;
    taskCallees_.emplace_back();
    const std::string label = "TASK " + std::to_string(n);
    Instruction task(device::ASM_TASK);
    task.patchByteParam(n, label);
    const std::size_t at = emit(std::move(task));
    taskInstructions_.push_back(at);
    compileStatement(childOf<P::BlockStatementContext>(ctx));
    emit(Instruction(device::ASM_TASK_END, label + " END"));
    // Looked up again by position, since compiling the block may have moved the instructions in
    // memory.
    Instruction& start = instructions_[at];
    // Bytes 2 and 3 hold the address behind TASK_END, high byte first: 300 is stored as 0x01,
    // 0x2C. Byte 4, the start of the task's pool, is filled in by patchTaskPools(), which reads
    // these two bytes back for the text.
    start.bytes[2] = static_cast<std::uint8_t>((asmLength_ >> 8) & 0xFF);
    start.bytes[3] = static_cast<std::uint8_t>(asmLength_ & 0xFF);
    start.text = label + " [end=" + std::to_string(asmLength_) + "] [pool=?]";
    currentTask_ = -1;
    return {};
}

antlrcpp::Any ScriptCompiler::visitBlockStatement(P::BlockStatementContext* ctx) {
    declarationsFinished_ = true;
    // A block opens no scope: names belong to the enclosing function or to the whole program, and
    // a local slot stays taken after the block ends.
    for (antlr4::tree::ParseTree* child : ctx->children) {
        ParserRuleContext* statement = asRule(child);
        if (statement != nullptr && statement->getRuleIndex() == P::RuleStatement) {
            compileStatement(statement);
        }
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitRETURN_WITH_VALUE(P::RETURN_WITH_VALUEContext* ctx) {
    declarationsFinished_ = true;
    if (!function_.active) {
        addError(messages::returnOutsideFunction, lineOf(ctx));
        return {};
    }
    emitAll(compileExpression(childOf<P::Expression1Context>(ctx)));
    emit(Instruction(device::ASM_RETURNF, "RETURNF [" + function_.name + "]"));
    // One return with a value marks the whole function. visitFUNCDEC copies the flag to
    // userFuncHasReturn, which tells a call used as a statement to pop the result.
    function_.returnedValue = true;
    return {};
}

antlrcpp::Any ScriptCompiler::visitRETURN_VOID(P::RETURN_VOIDContext* ctx) {
    declarationsFinished_ = true;
    if (!function_.active) {
        addError(messages::returnOutsideFunction, lineOf(ctx));
        return {};
    }
    // The same opcode as a return with a value; the difference is that nothing is pushed and
    // returnedValue stays as it is.
    emit(Instruction(device::ASM_RETURNF, "RETURNF"));
    return {};
}

// --- declarations ----------------------------------------------------------------

int ScriptCompiler::typeByte(P::StorageContext* storage, P::Class_Context* cls,
                             P::TypeContext* type) const {
    // Packs the declaration into one number: class in bits 0 and 1, binding in bits 2 and 3, value
    // type in bits 4 to 6, and the static flag. Other methods take it apart with the masks 3, 0x0C
    // and 0x70.
    int t = 0;
    if (storage != nullptr) {
        t |= device::TYPE_STATIC;
    }
    if (cls != nullptr) {
        switch (cls->getStart()->getType()) {
        case P::TELEMETRY:
            t |= device::TYPE_TELEMETRY;
            break;
        case P::ATTRIBUTE:
            t |= device::TYPE_ATTRIBUTE;
            break;
        case P::SHARED:
            t |= device::TYPE_SHARED;
            break;
        // Written where a class would stand, but it sets the binding bits, so tests for it use the
        // mask 0x0C and not 3.
        case P::CALENDAR:
            t |= device::TYPE_CALENDAR;
            break;
        default:
            break;
        }
    }
    if (type != nullptr) {
        switch (type->getStart()->getType()) {
        case P::INT:
            t |= device::TYPE_INT;
            break;
        case P::UINT:
            t |= device::TYPE_UINT;
            break;
        case P::LONG:
            t |= device::TYPE_LONG;
            break;
        case P::ULONG:
            t |= device::TYPE_ULONG;
            break;
        case P::FLOAT:
            t |= device::TYPE_FLOAT;
            break;
        default:
            break;
        }
    }
    return t;
}

std::optional<ScriptCompiler::Shape> ScriptCompiler::arrayShape(P::ArrayContext* array, int line) {
    // Takes the sizes from the numbers and constant names among the direct tokens and skips the
    // brackets. One size n becomes 1 row of n columns, two become rows and columns. The sizes are
    // not bounded here; addVariable() and addLocalVariable() compare them with the memory.
    std::vector<std::int64_t> sizes;
    for (antlr4::tree::ParseTree* child : array->children) {
        auto* t = asTerminal(child);
        if (t == nullptr) {
            continue;
        }
        const std::size_t type = t->getSymbol()->getType();
        if (type == P::DECLITERAL) {
            sizes.push_back(parseDecimalSaturating(t->getText()));
        } else if (type == P::VARID) {
            const Constant* c = getConstant(t->getText());
            if (c == nullptr) {
                addError(messages::constNotDeclared(t->getText()), line);
                return std::nullopt;
            }
            sizes.push_back(c->value);
        }
    }
    if (sizes.size() == 1) {
        return Shape{1, sizes[0], false};
    }
    if (sizes.size() == 2) {
        return Shape{sizes[0], sizes[1], true};
    }
    // Neither one nor two sizes: the result is empty and the callers drop the declaration.
    return std::nullopt;
}

// Records the error itself, so callers simply return on false. Declarations of locals do not ask,
// which lets them stand between the statements of a function.
bool ScriptCompiler::checkDeclarationsOpen(int line) {
    if (declarationsFinished_) {
        addError(messages::declarationsFinished, line);
        return false;
    }
    return true;
}

// One past the highest register in use: 10 elements of a two-register type at address 4 end at 24.
// Aliases are left out because they own no memory. buildResult() uses the same number as the
// amount of memory taken.
int ScriptCompiler::nextFreeAddress() const {
    int next = 0;
    for (const Variable& v : globals_) {
        if (!v.isAlias) {
            next = std::max(next, v.address + v.length * registersPerElement(v.varType));
        }
    }
    return next;
}

// Checks the name, the space and the table limits, and registers the variable at the end. The
// returned Variable is a copy; a later change has to be made in globals_, as declareQuery() does.
std::optional<Variable> ScriptCompiler::addVariable(const std::string& name, int varType,
                                                    const Shape& shape, int line) {
    if (isReserved(name)) {
        addError(messages::nameReserved(name), line);
        return std::nullopt;
    }
    if (globalIndex_.contains(name)) {
        addError(messages::varSameNameExists(name), line);
        return std::nullopt;
    }
    // The sizes come unchecked from the source, so the product is formed in 64 bits with a cap:
    // 100000 x 100000 stays 10^10 here and does not wrap.
    const std::int64_t length = mulSaturating(shape.rows, shape.columns);
    const int registers = registersPerElement(varType);
    const int address = nextFreeAddress();
    // Rows and columns are also tested on their own. With one of them 0 the product is 0, and a
    // huge second size would otherwise pass and be cut off in the conversions to int below.
    if (shape.rows > device::SIZE_VARIABLES || shape.columns > device::SIZE_VARIABLES ||
        address + mulSaturating(length, registers) > device::SIZE_VARIABLES) {
        addError(messages::insufficientVarMem, line);
        return std::nullopt;
    }
    Variable v;
    v.name = name;
    v.varType = varType;
    v.address = address;
    // Script memory appears in the Modbus registers as one block from HR_VARIABLES on, so the two
    // addresses differ by a constant. System variables bring their own Modbus address.
    v.modbusAddress = device::HR_VARIABLES + address;
    v.length = static_cast<int>(length);
    v.rows = static_cast<int>(shape.rows);
    v.columns = static_cast<int>(shape.columns);

    const int cls = varType & 3;
    const bool isStatic = (varType & device::TYPE_STATIC) != 0;
    if (cls != 0 || isStatic) {
        // Longer arrays leave less room for the name. Up to 1000 elements the band equals the
        // digits of the highest index: 10 elements give 1, 100 give 2. A telemetry array of 50
        // elements may so have a name of 17 - 2 = 15 characters.
        const std::size_t band = v.length <= 1 ? 0 : v.length <= 10 ? 1 : v.length <= 100 ? 2 : 3;
        if (cls != 0) {
            const std::size_t max = shape.twoDimensional ? 16 : 17 - band;
            if (name.size() > max) {
                addError(messages::telemetryVariableTooLong, line);
                return std::nullopt;
            }
        }
        // A variable with a class that is also static has to pass both limits; the static one is
        // the tighter, 15 against 17 for a single value.
        if (isStatic) {
            const std::size_t max = shape.twoDimensional ? 13 : 15 - band;
            if (name.size() > max) {
                addError(messages::staticVariableTooLong, line);
                return std::nullopt;
            }
        }
        // Variables with a class and static ones share this table, and one that is both takes a
        // single entry.
        if (named_.size() >= static_cast<std::size_t>(device::MAX_NAMED_VARIABLES)) {
            addError(messages::tooManyNamedVars(device::MAX_NAMED_VARIABLES), line);
            return std::nullopt;
        }
        named_.push_back({address, varType, v.length, shape.twoDimensional ? v.rows : 1,
                          shape.twoDimensional ? v.columns : v.length, name});
    }
    if ((varType & 0x0C) == device::TYPE_CALENDAR) {
        if (name.size() > 17) {
            addError(messages::calendarVariableTooLong, line);
            return std::nullopt;
        }
        if (isStatic && name.size() > 15) {
            addError(messages::staticVariableTooLong, line);
            return std::nullopt;
        }
        if (calendar_.size() >= static_cast<std::size_t>(device::MAX_CALENDAR_VARIABLES)) {
            addError(messages::tooManyCalVars(device::MAX_CALENDAR_VARIABLES), line);
            return std::nullopt;
        }
        calendar_.push_back({address, varType, 1, 0, name});
    }
    // Done after the checks: from here on nextFreeAddress() counts these registers as taken, so a
    // refused variable does not push up the next address.
    globals_.push_back(v);
    globalIndex_.emplace(name, globals_.size() - 1);
    return v;
}

// Gives out slots in the frame of the current function, from 0 up. nextSlot does not go down
// again, so at the end of the function it is the frame size that ALLOC and patchTaskPools() use.
std::optional<Variable> ScriptCompiler::addLocalVariable(const std::string& name, int varType,
                                                         const Shape& shape, int line) {
    if (isReserved(name)) {
        addError(messages::nameReserved(name), line);
        return std::nullopt;
    }
    if (function_.localIndex.contains(name)) {
        addError(messages::varSameNameExists(name), line);
        return std::nullopt;
    }
    const int valueType = varType & 0x70; // class, binding and static do not apply to locals
    const std::int64_t length = mulSaturating(shape.rows, shape.columns);
    const std::int64_t size = mulSaturating(length, registersPerElement(valueType));
    // The same tests as for globals, against the local memory. nextSlot covers one frame; whether
    // the frames of nested calls fit together is tested after patchTaskPools().
    if (shape.rows > device::MAX_LOCAL_VARIABLES || shape.columns > device::MAX_LOCAL_VARIABLES ||
        function_.nextSlot + size > device::MAX_LOCAL_VARIABLES) {
        addError(messages::insufficientLocalMem(), line);
        return std::nullopt;
    }
    Variable v;
    v.name = name;
    v.varType = valueType;
    v.address = function_.nextSlot;
    v.length = static_cast<int>(length);
    v.rows = static_cast<int>(shape.rows);
    v.columns = static_cast<int>(shape.columns);
    v.isLocal = true;
    function_.nextSlot += static_cast<int>(size);
    function_.locals.push_back(v);
    function_.localIndex.emplace(name, function_.locals.size() - 1);
    return v;
}

antlrcpp::Any ScriptCompiler::visitCONSTDEC_NUMBER(P::CONSTDEC_NUMBERContext* ctx) {
    // Does not ask whether declarations are still open: a constant takes no memory and emits no
    // code, it just adds a name for later lookups.
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    const std::string text = textOf(childOf<P::NumberContext>(ctx));
    Constant c = makeConstant(name, text);
    if (!c.isValid()) {
        addError(messages::invalidNumber(text), lineOf(ctx));
        return {};
    }
    constants_.push_back(std::move(c));
    constantIndex_.emplace(name, constants_.size() - 1); // the first of a name stays in force
    return {};
}

antlrcpp::Any ScriptCompiler::visitVARDEC(P::VARDECContext* ctx) {
    const int line = lineOf(ctx);
    const int type = typeByte(childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                              childOf<P::TypeContext>(ctx));
    // The names form a chain of contexts and are gathered first, because they have to be
    // registered from the end of the list.
    std::vector<std::string> names;
    for (P::VarDeclListContext* list = childOf<P::VarDeclListContext>(ctx); list != nullptr;) {
        if (auto* mult = dynamic_cast<P::VARDECLIST_MULTContext*>(list)) {
            names.push_back(tokenOf(mult, P::VARID)->getText());
            list = childOf<P::VarDeclListContext>(mult);
        } else if (auto* single = dynamic_cast<P::VARDECLIST_SINGLEContext*>(list)) {
            names.push_back(tokenOf(single, P::VARID)->getText());
            list = nullptr;
        } else {
            list = nullptr;
        }
    }
    if (function_.active) {
        // The same order as for globals below: in a list a, b, c the slots go to c first, then to
        // b and a.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            addLocalVariable(*it, type, Shape{}, line);
        }
        return {};
    }
    if (!checkDeclarationsOpen(line)) {
        return {};
    }
    if ((type & 0x0C) == device::TYPE_CALENDAR) {
        addError(messages::calVarMustInit, line);
        return {};
    }
    for (auto it = names.rbegin(); it != names.rend();
         ++it) { // the last name gets the lowest address
        addVariable(*it, type, Shape{}, line);
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitVARDEC_ARRAY(P::VARDEC_ARRAYContext* ctx) {
    const int line = lineOf(ctx);
    const int type = typeByte(childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                              childOf<P::TypeContext>(ctx));
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    // Locals leave before the two checks that follow. They may be declared after statements, and
    // addLocalVariable() drops the calendar bits in any case.
    if (function_.active) {
        if (const auto shape = arrayShape(childOf<P::ArrayContext>(ctx), line)) {
            addLocalVariable(name, type, *shape, line);
        }
        return {};
    }
    if (!checkDeclarationsOpen(line)) {
        return {};
    }
    if ((type & 0x0C) == device::TYPE_CALENDAR) {
        addError(messages::calVarMustInit, line);
        return {};
    }
    if (const auto shape = arrayShape(childOf<P::ArrayContext>(ctx), line)) {
        addVariable(name, type, *shape, line);
    }
    return {};
}

void ScriptCompiler::declareInitialised(const std::string& name, int varType,
                                        const std::string& literalText, int line) {
    // (global: the caller has checked that declarations are still open)
    const auto v = function_.active ? addLocalVariable(name, varType, Shape{}, line)
                                    : addVariable(name, varType, Shape{}, line);
    // The variable is registered before its literal is read. A bad number so leaves the name
    // declared, and later uses of it do not add errors of their own.
    if (!v) {
        return;
    }
    Code code = compileLiteral(literalText, line);
    if (code.empty()) {
        return;
    }
    // A local is written with plain ST each time the declaration is reached. A global gets
    // ST_IFNDEF, an opcode that ordinary assignments do not use.
    if (function_.active) {
        code.push_back(varInstruction(device::ASM_ST, device::ASM_ST_LOCAL, *v, v->address));
    } else {
        code.push_back(
            varInstruction(device::ASM_ST_IFNDEF, device::ASM_ST_IFNDEF_LOCAL, *v, v->address));
    }
    emitAll(std::move(code));
}

antlrcpp::Any ScriptCompiler::visitVARINIT_NUMBER(P::VARINIT_NUMBERContext* ctx) {
    const int line = lineOf(ctx);
    // Inside a function the declaration makes a local, which may follow statements.
    if (!function_.active && !checkDeclarationsOpen(line)) {
        return {};
    }
    declareInitialised(tokenOf(ctx, P::VARID)->getText(),
                       typeByte(childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                                childOf<P::TypeContext>(ctx)),
                       textOf(childOf<P::NumberContext>(ctx)), line);
    return {};
}

antlrcpp::Any ScriptCompiler::visitVARINIT_CONST(P::VARINIT_CONSTContext* ctx) {
    const int line = lineOf(ctx);
    if (!function_.active && !checkDeclarationsOpen(line)) {
        return {};
    }
    const std::string name = tokenOf(ctx, P::VARID, 0)->getText();
    const std::string constantName = tokenOf(ctx, P::VARID, 1)->getText();
    const int type = typeByte(childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                              childOf<P::TypeContext>(ctx));
    // The variable is added before the constant is looked up, so an unknown constant gives one
    // error and not a second one at each later use of the variable.
    const auto v = function_.active ? addLocalVariable(name, type, Shape{}, line)
                                    : addVariable(name, type, Shape{}, line);
    if (!v) {
        return {};
    }
    const Constant* c = getConstant(constantName);
    if (c == nullptr) {
        addError(messages::constNotDeclared(constantName), line);
        return {};
    }
    Code code = compileLiteral(c->text, line);
    if (code.empty()) {
        return {};
    }
    if (function_.active) {
        code.push_back(varInstruction(device::ASM_ST, device::ASM_ST_LOCAL, *v, v->address));
    } else {
        code.push_back(
            varInstruction(device::ASM_ST_IFNDEF, device::ASM_ST_IFNDEF_LOCAL, *v, v->address));
    }
    emitAll(std::move(code));
    return {};
}

std::vector<std::string> ScriptCompiler::paramTexts(P::ParamListContext* list) {
    std::vector<std::string> out;
    // The list is a chain in which a link holds one parameter and the rest. The texts keep their
    // case; callers apply lower() to the words they compare.
    for (; list != nullptr; list = childOf<P::ParamListContext>(list)) {
        if (childOf<P::ConstParamContext>(list) != nullptr) {
            out.push_back(textOf(childOf<P::ConstParamContext>(list)));
        }
    }
    return out;
}

antlrcpp::Any ScriptCompiler::visitVARINIT_ARRAY(P::VARINIT_ARRAYContext* ctx) {
    const int line = lineOf(ctx);
    const int type = typeByte(childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                              childOf<P::TypeContext>(ctx));
    const std::string name = tokenOf(ctx, P::VARID)->getText();
    const bool local = function_.active;
    if (!local) {
        if (!checkDeclarationsOpen(line)) {
            return {};
        }
        if ((type & 0x0C) == device::TYPE_CALENDAR) {
            addError(messages::calVarCantBeArray, line);
            return {};
        }
    }
    const auto shape = arrayShape(childOf<P::ArrayContext>(ctx), line);
    if (!shape) {
        return {};
    }
    // Size and number of values are checked before the variable is added, so a list that does not
    // fit takes no memory.
    const std::int64_t length = mulSaturating(shape->rows, shape->columns);
    if (length == 1) {
        addError(messages::arraySizeOne, line);
        return {};
    }
    const std::vector<std::string> values = paramTexts(childOf<P::ParamListContext>(ctx));
    // The list must give a value for each element; short lists are not filled up.
    if (static_cast<std::int64_t>(values.size()) != length) {
        addError(messages::wrongArraySize, line);
        return {};
    }
    const auto v =
        local ? addLocalVariable(name, type, *shape, line) : addVariable(name, type, *shape, line);
    if (!v) {
        return {};
    }
    const int step = registersPerElement(v->varType);
    Code code;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Code literal = compileLiteral(values[i], line);
        // The bad value has been reported already; going on lets one run report the others in the
        // list as well.
        if (literal.empty()) {
            continue;
        }
        code.insert(code.end(), literal.begin(), literal.end());
        // Values are laid out row by row, as flatIndex() addresses them. In a 2 x 3 array of a
        // two-register type at address 10, value number 4 is row 1, column 1 and goes to 10 + 4 *
        // 2 = 18.
        const int address = v->address + static_cast<int>(i) * step;
        code.push_back(local ? varInstruction(device::ASM_ST, device::ASM_ST_LOCAL, *v, address)
                             : varInstruction(device::ASM_ST_IFNDEF, device::ASM_ST_IFNDEF_LOCAL,
                                              *v, address));
    }
    emitAll(std::move(code));
    return {};
}

void ScriptCompiler::declareAlias(const std::string& name, const std::string& target,
                                  P::ArrayContext* index, TerminalNode* bitToken, int line) {
    // An alias is a further entry in globals_ that carries the address of another variable. It
    // emits no code and takes no memory; accesses through it compile straight to the target's
    // registers.
    if (!checkDeclarationsOpen(line)) {
        return;
    }
    const auto v = getGlobalOrSystem(target);
    if (!v) {
        addError(messages::varNotExist(target), line);
        return;
    }
    std::int64_t element = -1;
    if (index != nullptr) {
        std::vector<std::int64_t> at;
        for (antlr4::tree::ParseTree* child : index->children) {
            auto* t = asTerminal(child);
            if (t == nullptr) {
                continue;
            }
            if (t->getSymbol()->getType() == P::DECLITERAL) {
                at.push_back(parseDecimalSaturating(t->getText()));
            } else if (t->getSymbol()->getType() == P::VARID) {
                const Constant* c = getConstant(t->getText());
                if (c == nullptr) {
                    addError(messages::constNotDeclared(t->getText()), line);
                    return;
                }
                at.push_back(c->value);
            }
        }
        // Two indices are flattened as in flatIndex(): in a 3 x 4 array 2 and 1 give 9. Should no
        // index have been read, at() throws and the error is recorded as an internal one.
        element = at.size() == 2 ? at[0] * v->columns + at[1] : at.at(0);
        // The element is checked and not reduced with MOD as in compileIndex(), because the alias
        // needs a fixed address now.
        if (element < 0 || element > v->length - 1) {
            addError(messages::wrongArrayIndex, line);
            return;
        }
    }
    if (isReserved(name)) {
        addError(messages::nameReserved(name), line);
        return;
    }
    if (globalIndex_.contains(name)) {
        addError(messages::varSameNameExists(name), line);
        return;
    }
    // -1 means the alias stands for a whole value; load(), store() and sizeInBits() test for bit
    // >= 0.
    int bit = -1;
    if (bitToken != nullptr) {
        const auto b = resolveBitToken(bitToken, line, sizeInBits(*v));
        if (!b) {
            return;
        }
        bit = *b;
    }
    // In registers, not elements: element 3 of a two-register type lies 6 registers on. Memory and
    // Modbus address move by the same amount.
    const int offset =
        element >= 0 ? static_cast<int>(element) * registersPerElement(v->varType) : 0;
    Variable alias;
    alias.name = name;
    // Type, system flag and input-register flag are copied, so isReadOnly() gives the same answer
    // for the alias as for its target, and an alias is no way round a read-only variable.
    alias.varType = v->varType;
    alias.system = v->system;
    alias.inputRegister = v->inputRegister;
    alias.address = v->address + offset;
    alias.modbusAddress = v->modbusAddress + offset;
    alias.bit = bit;
    alias.isAlias = true;
    globals_.push_back(alias);
    globalIndex_.emplace(name, globals_.size() - 1);
}

antlrcpp::Any ScriptCompiler::visitVARDEC_ALIAS(P::VARDEC_ALIASContext* ctx) {
    declareAlias(tokenOf(ctx, P::VARID, 0)->getText(), tokenOf(ctx, P::VARID, 1)->getText(),
                 childOf<P::ArrayContext>(ctx), nullptr, lineOf(ctx));
    return {};
}

antlrcpp::Any ScriptCompiler::visitVARDEC_ALIAS_BIT(P::VARDEC_ALIAS_BITContext* ctx) {
    // Names 0 and 1 are the alias and its target, so a constant bit is the third name;
    // bitTokenOf() does not fit here because it looks at the second. Numbers of an array index are
    // children of the ArrayContext and are not mistaken for the bit.
    TerminalNode* bit = tokenOf(ctx, P::DECLITERAL) != nullptr ? tokenOf(ctx, P::DECLITERAL)
                                                               : tokenOf(ctx, P::VARID, 2);
    declareAlias(tokenOf(ctx, P::VARID, 0)->getText(), tokenOf(ctx, P::VARID, 1)->getText(),
                 childOf<P::ArrayContext>(ctx), bit, lineOf(ctx));
    return {};
}

antlrcpp::Any ScriptCompiler::visitSLAVEDEC(P::SLAVEDECContext* ctx) {
    // The first parameter names the interface and decides what the following ones mean. The slave
    // is stored once its parameters have proved valid, and its queries are visited after that.
    const int line = lineOf(ctx);
    if (!checkDeclarationsOpen(line)) {
        return {};
    }
    if (slaves_.size() >= static_cast<std::size_t>(device::MAX_SLAVES)) {
        addError(messages::tooManySlaves(device::MAX_SLAVES), line);
        return {};
    }
    const std::vector<std::string> params = paramTexts(childOf<P::ParamListContext>(ctx));
    const std::string word = params.empty() ? std::string() : lower(params[0]);
    SlaveEntry slave;
    // Starting values for the branches that do not set them: a ble slave, for example, keeps id 1
    // and port 502.
    std::int64_t slaveId = 1;
    std::int64_t period = 0;
    std::int64_t port = 502;
    // Records the message and supplies the empty Any, so a branch can leave in one statement. The
    // slave is then not stored and its queries are not visited, which avoids follow-up errors.
    const auto fail = [&](const std::string& message) {
        addError(message, line);
        return antlrcpp::Any();
    };

    if (word == "modbus_rs485_ext1" || word == "modbus_rs485_ext2") {
        // The source counts the ports from 1, the device constants from 0: the word ending in 1
        // selects EXT0.
        slave.iface = word.back() == '1' ? device::IFACE_RS485_EXT0 : device::IFACE_RS485_EXT1;
        slaveId = numericParam(params, 1);
        period = numericParam(params, 2);
        // numericParam() gives 0 for a missing or malformed number as well, so this test covers
        // those cases too.
        if (period == 0) {
            return fail(messages::queryPeriodZero);
        }
        const auto encoding = encodingOf(params, 3);
        if (!encoding) {
            return fail(messages::wrongEncoding);
        }
        slave.encoding = *encoding;
    } else if (word == "tarko_rs485_ext1" || word == "tarko_rs485_ext2") {
        slave.iface =
            word.back() == '1' ? device::IFACE_RS485_TARKO_EXT0 : device::IFACE_RS485_TARKO_EXT1;
        slaveId = numericParam(params, 1);
        period = numericParam(params, 2);
        if (period == 0) {
            return fail(messages::queryPeriodZero);
        }
    } else if (word == "ble") {
        slave.iface = device::IFACE_BLUETOOTH;
        if (params.size() < 2) {
            return fail(messages::wrongSlaveDefinition);
        }
        // Characters that are not hex digits are dropped, so the kind of separator between the
        // pairs does not matter. Twelve digits have to remain.
        std::string hex;
        for (char c : params[1]) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                hex += c;
            }
        }
        if (hex.size() != 12) {
            return fail(messages::invalidMac);
        }
        // The six bytes go into the field that holds the IP address of a TCP slave, of which IPv4
        // fills the first four. stoi() cannot fail here, as its input is two characters already
        // known to be hex digits.
        for (std::size_t i = 0; i < 6; ++i) {
            slave.ip[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
        }
        period = numericParam(params, 2);
    } else if (word == "modbus_tcp_lan" || word == "modbus_tcp_modem") {
        slave.iface = word == "modbus_tcp_lan" ? device::IFACE_WIFI : device::IFACE_MODEM;
        // slaves_.size() is the index this slave would get, counted over slaves of all kinds. A
        // TCP slave so has to be among the first eight declared.
        if (slaves_.size() >= 8) {
            return fail(messages::tcpSlaveIndexOverflow(static_cast<int>(slaves_.size())));
        }
        if (params.size() < 2) {
            return fail(messages::wrongSlaveDefinition);
        }
        const auto ip = parseIpv4(params[1]);
        if (!ip) {
            return fail(messages::invalidIp);
        }
        std::copy(ip->begin(), ip->end(), slave.ip.begin());
        port = numericParam(params, 2);
        slaveId = numericParam(params, 3);
        period = numericParam(params, 4);
        if (period == 0) {
            return fail(messages::queryPeriodZero);
        }
        const auto encoding = encodingOf(params, 5);
        if (!encoding) {
            return fail(messages::wrongEncoding);
        }
        slave.encoding = *encoding;
    } else if (word == "sdi12_ext1" || word == "sdi12_ext2") {
        slave.iface = word.back() == '1' ? device::IFACE_SDI_EXT0 : device::IFACE_SDI_EXT1;
        const std::string address = params.size() > 1 ? params[1] : std::string();
        if (address.empty() || !std::isalnum(static_cast<unsigned char>(address[0]))) {
            return fail(messages::sdi12InvalidAddress);
        }
        // The id is the code of the address character, not its digit value: address "5" gives 53.
        // The period read next may be 0, as for ble; the other interfaces refuse that.
        slaveId = static_cast<unsigned char>(address[0]);
        period = numericParam(params, 2);
    } else {
        return fail(messages::wrongInterface);
    }
    // Reduced to the width of the fields, one byte for id and period and two for the port: an id
    // of 300 becomes 44.
    slave.slaveId = static_cast<int>(slaveId & 0xFF);
    slave.period = static_cast<int>(period & 0xFF);
    slave.port = static_cast<int>(port & 0xFFFF);
    // Both lists must be extended before the queries are visited, because declareQuery() ties a
    // query to the last entry of each.
    slaves_.push_back(slave);
    slaveInterfaces_.push_back(word);
    for (P::QueryDeclContext* query : ctx->queryDecl()) {
        query->accept(this);
    }
    return {};
}

antlrcpp::Any ScriptCompiler::visitQUERYDEC(P::QUERYDECContext* ctx) {
    declareQuery(ctx, childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                 childOf<P::TypeContext>(ctx), tokenOf(ctx, P::VARID)->getText(), nullptr,
                 childOf<P::ParamListContext>(ctx));
    return {};
}

antlrcpp::Any ScriptCompiler::visitQUERYDEC_ARRAY(P::QUERYDEC_ARRAYContext* ctx) {
    declareQuery(ctx, childOf<P::StorageContext>(ctx), childOf<P::Class_Context>(ctx),
                 childOf<P::TypeContext>(ctx), tokenOf(ctx, P::VARID)->getText(),
                 childOf<P::ArrayContext>(ctx), childOf<P::ParamListContext>(ctx));
    return {};
}

void ScriptCompiler::declareQuery(P::QueryDeclContext* ctx, P::StorageContext* storage,
                                  P::Class_Context* cls, P::TypeContext* type,
                                  const std::string& name, P::ArrayContext* array,
                                  P::ParamListContext* paramList) {
    const int line = lineOf(ctx);
    // Without a stored slave there is nothing to attach the query to, and it is passed over.
    if (!checkDeclarationsOpen(line) || slaves_.empty()) {
        return;
    }
    Shape shape;
    if (array != nullptr) {
        const auto s = arrayShape(array, line);
        if (!s) {
            return;
        }
        // Size 0 is refused here because it would make a query that transfers no registers;
        // addVariable() has no such check.
        if (mulSaturating(s->rows, s->columns) < 1) {
            addError(messages::wrongArraySize, line);
            return;
        }
        shape = *s;
    }
    // The query's variable is an ordinary global and goes through the same checks. If a later test
    // refuses the query, the variable stays declared, so uses of its name give no further errors.
    const auto v = addVariable(name, typeByte(storage, cls, type), shape, line);
    if (!v) {
        return;
    }
    if (queries_.size() >= static_cast<std::size_t>(device::MAX_QUERIES)) {
        addError(messages::tooManyQueries(device::MAX_QUERIES), line);
        return;
    }
    const std::vector<std::string> params = paramTexts(paramList);
    const std::string kind = params.empty() ? std::string() : lower(params[0]);
    const std::string& iface = slaveInterfaces_.back();
    // Looking for a part of the word covers the serial and the TCP forms together. The stored word
    // is lower case and known, since visitSLAVEDEC stores no other.
    if (iface.find("modbus") != std::string::npos) {
        if (kind != "coils" && kind != "holding_registers" && kind != "inputs" &&
            kind != "input_registers") {
            addError(messages::wrongQueryForModbus, line);
            return;
        }
    } else if ((iface.find("tarko") != std::string::npos && kind != "fuellevel") ||
               (iface.find("ble") != std::string::npos && kind != "efento") ||
               (iface.find("sdi12") != std::string::npos && kind != "sdi12")) {
        addError(messages::wrongQueryForSlave, line);
        return;
    }

    QueryEntry query;
    query.slaveIndex = static_cast<int>(slaves_.size() - 1);
    // Counted in registers: 5 elements of a two-register type give 10.
    query.length = v->length * registersPerElement(v->varType);
    query.address = v->address;
    const int valueType = v->varType & 0x70;
    // Read is the default, and the kinds without an r/w parameter keep it. Coils and holding
    // registers are the ones that can be written.
    int direction = device::TYPE_QUERY_READ;
    const auto readOrWrite = [&](std::size_t i) -> std::optional<int> {
        const std::string rw = i < params.size() ? lower(params[i]) : std::string();
        if (rw == "r") {
            return device::TYPE_QUERY_READ;
        }
        if (rw == "w") {
            return device::TYPE_QUERY_WRITE;
        }
        return std::nullopt;
    };
    if (kind == "coils" || kind == "holding_registers") {
        query.block =
            kind == "coils" ? device::QUERY_BLOCK_COILS : device::QUERY_BLOCK_HOLDING_REGISTERS;
        query.offset = static_cast<int>(numericParam(params, 1) & 0xFFFF);
        const auto rw = readOrWrite(2);
        if (!rw) {
            addError(messages::wrongQueryRw, line);
            return;
        }
        direction = *rw;
    } else if (kind == "inputs" || kind == "input_registers") {
        query.block =
            kind == "inputs" ? device::QUERY_BLOCK_INPUTS : device::QUERY_BLOCK_INPUT_REGISTERS;
        query.offset = static_cast<int>(numericParam(params, 1) & 0xFFFF);
    } else if (kind == "efento") {
        query.block = device::QUERY_EFENTO;
        const std::string measure = params.size() > 1 ? lower(params[1]) : std::string();
        // What a measure delivers fixes the type the variable must have: float unless the branch
        // below asks for uint. The type is compared, not converted.
        int needed = device::TYPE_FLOAT;
        if (measure == "temperature") {
            query.offset = device::EFENTO_TEMPERATURE;
        } else if (measure == "humidity") {
            query.offset = device::EFENTO_HUMIDITY;
            needed = device::TYPE_UINT;
        } else if (measure == "pressure") {
            query.offset = device::EFENTO_PRESSURE;
        } else if (measure == "iaq") {
            query.offset = device::EFENTO_IAQ;
            needed = device::TYPE_UINT;
        } else if (measure == "onoff") {
            query.offset = device::EFENTO_ONOFF;
            needed = device::TYPE_UINT;
        } else {
            addError(messages::wrongEfentoMeasure, line);
            return;
        }
        if (valueType != needed) {
            addError(needed == device::TYPE_FLOAT ? messages::efentoNeedsFloat
                                                  : messages::efentoNeedsUint,
                     line);
            return;
        }
    } else if (kind == "sdi12" || kind == "fuellevel") {
        query.block = 0;
        // An sdi12 query has a number as its second parameter; fuellevel has none and uses 0.
        query.offset = kind == "sdi12" ? static_cast<int>(numericParam(params, 1) & 0xFFFF) : 0;
        if (valueType != device::TYPE_FLOAT) {
            addError(messages::wrongQueryDefinition, line);
            return;
        }
    } else {
        addError(messages::wrongQueryDefinition, line);
        return;
    }
    // Changes the entry in globals_, because v is a copy and later lookups have to see the
    // binding: with the read direction set, isReadOnly() refuses assignments to it. at() finds the
    // name, as addVariable() has just added it.
    Variable& bound = globals_[globalIndex_.at(name)];
    bound.varType |= direction;
    query.varType = bound.varType;
    queries_.push_back(query);
}

// --- user functions ----------------------------------------------------------------

antlrcpp::Any ScriptCompiler::visitFUNCDEC(P::FUNCDECContext* ctx) {
    // The code of a function is a JMP over it, ALLOC, one ST per parameter, the body and RETURNF.
    // The leading jump lets the main program pass over a function that stands among its
    // statements.
    const std::string name = tokenOf(ctx, P::VARID)->getText();

    FunctionInfo info;
    info.name = name;
    info.isUserDefined = true;
    // Registered before the body is compiled, so the function can call itself. From here on it is
    // reached through `index`, as a function declared inside it may move the elements.
    functions_.push_back(std::move(info));
    const std::size_t index = functions_.size() - 1;
    functionIndex_.emplace(name, index); // the first of a name is the one calls find

    // A function declared inside another one gets a scope of its own.
    FunctionScope outer = std::move(function_);
    // Assigned anew because the contents of a moved-from scope cannot be relied on.
    function_ = FunctionScope{};
    function_.active = true;
    function_.name = name;
    function_.info = index;

    const std::size_t skip = emit(Instruction(device::ASM_JMP, "JMP [func_end " + name + "]"));
    // The entry point is the instruction behind the skipping jump. It has to be set before the
    // body, whose recursive calls copy it.
    functions_[index].userFuncAddress = asmLength_;

    std::vector<std::optional<Variable>> params;
    for (P::FuncParamDeclListContext* list = childOf<P::FuncParamDeclListContext>(ctx);
         list != nullptr;) {
        P::FuncParamDeclContext* decl = nullptr;
        if (auto* more = dynamic_cast<P::FUNC_PARAM_DECL_LISTContext*>(list)) {
            decl = childOf<P::FuncParamDeclContext>(more);
            list = childOf<P::FuncParamDeclListContext>(more);
        } else if (auto* single = dynamic_cast<P::FUNC_PARAM_DECL_SINGLEContext*>(list)) {
            decl = childOf<P::FuncParamDeclContext>(single);
            list = nullptr;
        } else {
            list = nullptr;
        }
        if (auto* p = dynamic_cast<P::FUNC_PARAM_DECLContext*>(decl)) {
            // A refused parameter stays in the list as an empty entry. The count so matches the
            // declaration, and calls with the right number of arguments do not report a second
            // error.
            params.push_back(addLocalVariable(
                tokenOf(p, P::VARID)->getText(),
                typeByte(nullptr, nullptr, childOf<P::TypeContext>(p)), Shape{}, lineOf(p)));
        }
    }
    functions_[index].userFuncParamCount = static_cast<int>(params.size());
    functions_[index].parameterCount = static_cast<int>(params.size());

    // The frame size is known only after the body, which may add locals, so the operand is patched
    // once the body is done.
    const std::size_t alloc =
        emit(Instruction(device::ASM_ALLOC, "ALLOC [placeholder " + name + "]"));
    // The first parameter is taken off the stack first, as compileCall() leaves the first argument
    // on top.
    for (const auto& p : params) {
        if (p) {
            emit(varInstruction(device::ASM_ST, device::ASM_ST_LOCAL, *p, p->address));
        }
    }
    P::FuncBlockStatementContext* body = childOf<P::FuncBlockStatementContext>(ctx);
    ParserRuleContext* lastItem = nullptr;
    for (antlr4::tree::ParseTree* child : body->children) {
        auto* item = asRule(child);
        if (item == nullptr) {
            continue;
        }
        lastItem = item;
        item->accept(this);
    }
    instructions_[alloc].patchConstant(
        function_.nextSlot, "ALLOC " + std::to_string(function_.nextSlot) + " [" + name + "]");
    // A return counts if it is the last item of the body, either directly or inside a statement.
    // One within a closing if or block does not, and a further RETURNF follows. For an empty body
    // lastItem is null, the casts give null, and RETURNF is added as well.
    const bool endsInReturn =
        dynamic_cast<P::ReturnStatementContext*>(lastItem) != nullptr ||
        (dynamic_cast<P::StatementContext*>(lastItem) != nullptr &&
         dynamic_cast<P::ReturnStatementContext*>(ruleChild(lastItem, 0)) != nullptr);
    if (!endsInReturn) {
        emit(Instruction(device::ASM_RETURNF, "RETURNF [" + name + "]"));
    }
    // Patched after the last RETURNF, so the main program continues behind the whole function.
    instructions_[skip].patchJump(asmLength_,
                                  "JMP [func_end " + name + "] " + std::to_string(asmLength_));
    functions_[index].localSlotCount = function_.nextSlot;
    functions_[index].userFuncHasReturn = function_.returnedValue;
    // Gives the enclosing function its locals and slot count back; at the top level this makes the
    // scope inactive again.
    function_ = std::move(outer);
    return {};
}

// --- after the walk -----------------------------------------------------------------

// The local slots each function needs for its own frame plus the deepest chain
// of frames it calls; recursion does not add to it. Walked without recursion:
// a chain of calls may be as long as the list of functions.
void ScriptCompiler::patchTaskPools() {
    // need(f) is f's frame plus the largest need of its callees, where a callee
    // already on the path being evaluated counts 0. The value so depends on
    // the path, and cannot simply be remembered per function. It only depends
    // on the part of the path inside f's strongly connected component (a
    // function on the path that f can call back is in it), so:
    // - a function entered from outside its component (from a task, the main
    //   program or another component) has one need, `entry`, computed once,
    //   components in reverse topological order;
    // - inside a component the simple paths are walked; a component whose
    //   walk passes kPathBudget steps gets the bound "every frame of the
    //   component plus the largest need leaving it" instead (never lower than
    //   the exact value, so pools still never overlap).
    constexpr std::int64_t kPathBudget = 1'000'000;
    const std::size_t count = functions_.size();
    // calls[f] holds the user functions that f calls, as indices. Builtins are left out because
    // the calculation counts no frame for them, and callees is a set, so no edge appears twice.
    std::vector<std::vector<std::size_t>> calls(count);
    for (std::size_t f = 0; f < count; ++f) {
        if (!functions_[f].isUserDefined) {
            continue;
        }
        for (const std::string& name : functions_[f].callees) {
            const auto g = getFunction(name);
            if (g && functions_[*g].isUserDefined) {
                calls[f].push_back(*g);
            }
        }
    }

    // Strongly connected components (Tarjan, without recursion); they come
    // out callees first.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> component(count, kNone);
    std::vector<std::vector<std::size_t>> components;
    {
        // order is the number in which a function was reached, low the smallest such number known
        // to be reachable from it among functions still on the stack. Where the two stay equal,
        // the function is the first one reached of its component and closes it.
        std::vector<std::size_t> order(count, kNone);
        std::vector<std::size_t> low(count, 0);
        std::vector<bool> onStack(count, false);
        std::vector<std::size_t> stack;
        std::vector<std::pair<std::size_t, std::size_t>> frames; // function, next call
        std::size_t counter = 0;
        for (std::size_t root = 0; root < count; ++root) {
            if (!functions_[root].isUserDefined || order[root] != kNone) {
                continue;
            }
            frames.emplace_back(root, 0);
            order[root] = low[root] = counter++;
            stack.push_back(root);
            onStack[root] = true;
            while (!frames.empty()) {
                // f and next refer into frames, so they dangle after the emplace_back below;
                // nothing reads them between that and the continue.
                auto& [f, next] = frames.back();
                if (next < calls[f].size()) {
                    const std::size_t g = calls[f][next++];
                    if (order[g] == kNone) {
                        order[g] = low[g] = counter++;
                        stack.push_back(g);
                        onStack[g] = true;
                        frames.emplace_back(g, 0);
                    } else if (onStack[g]) {
                        low[f] = std::min(low[f], order[g]);
                    }
                    continue;
                }
                // Copied because f refers to the frame that the next line removes.
                const std::size_t done = f;
                frames.pop_back();
                if (!frames.empty()) {
                    // The step a recursive version takes on return: the caller learns how far back
                    // its callee can reach.
                    const std::size_t parent = frames.back().first;
                    low[parent] = std::min(low[parent], low[done]);
                }
                if (low[done] == order[done]) {
                    std::vector<std::size_t> members;
                    std::size_t g = kNone;
                    // The functions lying above `done` on the stack form one component with it,
                    // and `done` itself is the last one taken off.
                    do {
                        g = stack.back();
                        stack.pop_back();
                        onStack[g] = false;
                        component[g] = components.size();
                        members.push_back(g);
                    } while (g != done);
                    components.push_back(std::move(members));
                }
            }
        }
    }

    std::vector<std::int64_t> entry(count, 0);
    std::vector<bool> onPath(count, false);
    // Tarjan's order puts callees before their callers, so the entries that leaving() reads have
    // been computed by the time a component needs them.
    for (const std::vector<std::size_t>& members : components) {
        const std::size_t c = component[members.front()];
        // The largest need that leaves the component from f (known already).
        const auto leaving = [&](std::size_t f) {
            std::int64_t deepest = 0;
            for (const std::size_t g : calls[f]) {
                if (component[g] != c) {
                    deepest = std::max(deepest, entry[g]);
                }
            }
            return deepest;
        };
        // Counted over the walks from all members of the component together, so the budget bounds
        // the component and not a single start.
        std::int64_t steps = 0;
        bool exhausted = false;
        // need(f) with the component's functions in onPath excluded; an explicit
        // stack keeps deep call chains off the machine stack.
        const auto walk = [&](std::size_t start) -> std::int64_t {
            struct Frame {
                std::size_t f;
                std::size_t next = 0;
                std::int64_t best = 0;
            };
            // A frame's best begins with the need that leaves the component and grows with the
            // needs of callees inside it. A function with 3 slots whose callees need 2 and 5 needs
            // 3 + 5 = 8.
            std::vector<Frame> path{{start, 0, leaving(start)}};
            onPath[start] = true;
            std::int64_t result = 0;
            while (!path.empty()) {
                Frame& top = path.back();
                if (top.next < calls[top.f].size()) {
                    const std::size_t g = calls[top.f][top.next++];
                    // onPath is set on entry and cleared on exit, so a function can be visited
                    // again along another path. That makes the result exact, but the number of
                    // paths can grow very fast, hence the budget.
                    if (component[g] == c && !onPath[g]) {
                        if (++steps > kPathBudget) {
                            // The walk does not stop at once: it enters no further function and
                            // unwinds, which leaves onPath false throughout for the next start.
                            // The results are replaced below.
                            exhausted = true;
                        } else {
                            onPath[g] = true;
                            path.push_back({g, 0, leaving(g)});
                        }
                    }
                    continue;
                }
                const std::int64_t need = functions_[top.f].localSlotCount + top.best;
                onPath[top.f] = false;
                path.pop_back();
                if (path.empty()) {
                    result = need;
                } else {
                    path.back().best = std::max(path.back().best, need);
                }
            }
            return result;
        };
        for (const std::size_t f : members) {
            entry[f] = walk(f);
        }
        // Replaces the entries of all members, also those computed before the budget ran out, so
        // the component is treated alike.
        if (exhausted) {
            std::int64_t frames = 0;
            std::int64_t out = 0;
            for (const std::size_t f : members) {
                frames += functions_[f].localSlotCount;
                out = std::max(out, leaving(f));
            }
            for (const std::size_t f : members) {
                entry[f] = frames + out;
            }
        }
    }

    const auto needOf = [&](const std::set<std::string>& callees) {
        std::int64_t deepest = 0;
        for (const std::string& name : callees) {
            const auto g = getFunction(name);
            if (g && functions_[*g].isUserDefined) {
                deepest = std::max(deepest, entry[*g]);
            }
        }
        return deepest;
    };

    // The pools lie one behind the other, that of the main program first. With needs of 4 for it
    // and 6 and 3 for two tasks, the tasks start at 4 and 10 and the total is 13, which
    // compileWithinLimits() compares with the local memory.
    std::int64_t base = needOf(mainCallees_);
    for (std::size_t n = 0; n < taskInstructions_.size(); ++n) {
        Instruction& task = instructions_[taskInstructions_[n]];
        task.bytes[4] = static_cast<std::uint8_t>(base & 0xFF);
        const int end = (task.bytes[2] << 8) | task.bytes[3];
        task.text = "TASK " + std::to_string(n) + " [end=" + std::to_string(end) +
                    "] [pool=" + std::to_string(base) + "]";
        base += needOf(taskCallees_[n]);
    }
    localPoolSlots_ = base;
}

namespace {

// round(part * 100 / whole), halves up.
int percent(std::int64_t part, std::int64_t whole) {
    // Rounds in whole numbers by doubling both sides: 1 of 8 is 12.5 percent and gives (200 + 8) /
    // 16 = 13. `whole` must not be 0.
    return static_cast<int>((part * 200 + whole) / (2 * whole));
}

// Offset in 6 columns, bytes in 15, then the text. Five bytes take 14 characters, which leaves one
// blank. Longer parts are not cut, since the width is the larger of the two sizes.
std::string listingLine(int offset, const Instruction& instruction) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line = std::to_string(offset);
    line.resize(std::max<std::size_t>(line.size(), 6), ' ');
    std::string bytes;
    for (int i = 0; i < instruction.length; ++i) {
        if (i > 0) {
            bytes += ' ';
        }
        bytes += kHex[instruction.bytes[i] >> 4];
        bytes += kHex[instruction.bytes[i] & 0x0F];
    }
    bytes.resize(std::max<std::size_t>(bytes.size(), 15), ' ');
    return line + bytes + instruction.text;
}

// Leaves success and the tables at their defaults; buildResult() is the one place that sets
// success.
CompileResult failure(std::vector<CompileError> errors) {
    CompileResult result;
    result.errors = std::move(errors);
    return result;
}

} // namespace

// The work may run on another thread with a large stack. Capturing by reference is sound because
// runWithCompileLimits() returns only after the work has ended; an exception from it is rethrown
// on the calling thread.
CompileResult ScriptCompiler::compile(const std::string& source, ParseStrategy strategy) {
    CompileResult result;
    runWithCompileLimits([&] { result = compileWithinLimits(source, strategy); });
    return result;
}

CompileResult ScriptCompiler::compileWithinLimits(const std::string& source,
                                                  ParseStrategy strategy) {
    reset();
    ParsedSource parsed = parseSource(source, strategy);
    // A local guard, so that retireParse() gets the parse back on each way out, by return or by
    // exception. The walk reads the tree, so this must not happen sooner.
    struct Retire {
        ParsedSource& parsed;
        ~Retire() { retireParse(parsed); }
    } const retire{parsed};
    // The visitors count on a tree without error nodes, so a source with syntax errors ends here.
    // A missing tree without a message still has to give the caller one error.
    if (!parsed.errors.empty() || parsed.tree == nullptr) {
        if (parsed.errors.empty()) {
            parsed.errors.push_back({messages::internalError("sin árbol sintáctico"), -1});
        }
        return failure(std::move(parsed.errors));
    }
    try {
        visitProgram(parsed.tree);
    } catch (const TooManyErrors&) {
        // the list is closed; the rest of the program is not compiled
    } catch (const LimitReached&) {
        // Returns this message alone and drops errors collected before. LimitReached does not
        // derive from std::exception, so without a handler of its own it would be reported as an
        // unknown exception.
        return failure({{messages::nestingTooDeep(), statementLine_}});
    } catch (const std::exception& e) {
        addInternalError(e.what());
    } catch (...) {
        addInternalError("excepción desconocida");
    }
    // From here on the program itself is correct, and the checks left concern its size on the
    // device.
    if (!errors_.empty()) {
        return failure(std::move(errors_));
    }
    // Emitted before the size test so that END counts towards the length, and after the walk so
    // that nothing follows it.
    emit(Instruction(device::ASM_END, "END"));
    patchTaskPools();
    // These limits depend on totals and have no line to report, hence the -1. The first one
    // exceeded is the one the user sees.
    if (asmLength_ > device::SIZE_SCRIPT) {
        return failure({{messages::insufficientAsmMem, -1}});
    }
    if (taskCount_ > device::MAX_TASKS) {
        return failure({{messages::tooManyTasks(device::MAX_TASKS), -1}});
    }
    if (localPoolSlots_ > device::MAX_LOCAL_VARIABLES) {
        return failure({{messages::insufficientLocalMem(), -1}});
    }
    return buildResult(source);
}

CompileResult ScriptCompiler::buildResult(const std::string& source) {
    CompileResult result;
    result.success = true;
    result.bytecode.reserve(static_cast<std::size_t>(asmLength_));
    result.listing.reserve(instructions_.size() + 1);
    // Runs through the byte addresses as asmLength_ did during the walk, so the jump targets in
    // the listing match the offsets printed in front of the lines.
    int offset = 0;
    for (const Instruction& instruction : instructions_) {
        result.listing.push_back(listingLine(offset, instruction));
        for (int i = 0; i < instruction.length; ++i) {
            result.bytecode.push_back(instruction.bytes[i]);
        }
        offset += instruction.length;
    }
    // The number is asmLength_, the length of the code in bytes.
    result.listing.push_back("Instruction count = " + std::to_string(asmLength_));

    result.stats.asmBytes = asmLength_;
    result.stats.asmPercent = percent(asmLength_, device::SIZE_SCRIPT);
    // Registers below the next free address count as used; aliases add nothing.
    result.stats.variablesPercent = percent(nextFreeAddress(), device::SIZE_VARIABLES);

    result.named = named_;
    result.calendar = calendar_;
    result.slaves = slaves_;
    result.queries = queries_;
    // Aliases are listed apart from variables, as they carry a bit and own no memory. Read-only
    // status is worked out here, when the bindings from queries are in place.
    for (const Variable& v : globals_) {
        if (v.isAlias) {
            result.aliases.push_back(
                {v.address, v.varType, v.bit, v.name, v.system, v.inputRegister, v.modbusAddress});
        } else {
            result.variables.push_back(
                {v.name, v.varType, v.address, v.length, v.rows, v.columns, isReadOnly(v)});
        }
    }
    // Comes last because it is handed the result and needs the tables above to be filled in.
    result.fields = serializeScriptFields(source, result);
    return result;
}

} // namespace ostrelc::detail

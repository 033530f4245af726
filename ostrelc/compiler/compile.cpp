/*
 * Wraps the script compiler in a call that reports failures as data, and turns the result into
 * JSON. compileScript cleans up the text encoding, runs a fresh compiler and converts exceptions
 * into an ordinary error entry, so callers read one result type in every case. toJson then copies
 * that result field by field and compiles nothing itself.
 */
#include "ostrelc/compiler/compile.h"

#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/image/utf8.h"

namespace ostrelc {

// The compiler object is local, so none of its members carry over between calls. The encoding step
// is inside the try block too, so an exception from it is also reported as an internal error.
CompileResult compileScript(std::string_view source) {
    try {
        detail::ScriptCompiler compiler;
        return compiler.compile(toValidUtf8(source), detail::kDefaultParseStrategy);
    } catch (const std::exception& e) {
        CompileResult result;
        // -1 stands for "no source line". Only errors is filled in; the other fields keep the
        // defaults of CompileResult.
        result.errors.push_back({messages::internalError(e.what()), -1});
        return result;
    } catch (...) {
        CompileResult result;
        result.errors.push_back({messages::internalError("excepción desconocida"), -1});
        return result;
    }
}

// In these nested braces a list made only of pairs that start with a string becomes an object;
// anything else becomes an array. Keys come out sorted by name, not in the order written. dump()
// throws on invalid UTF-8 by default, so the strings in the result must be valid.
nlohmann::json toJson(const CompileResult& r) {
    using nlohmann::json;
    // Starting from json::array() makes an empty list print as [] and not as null.
    json errors = json::array();
    for (const CompileError& e : r.errors) {
        errors.push_back({{"message", e.message}, {"line", e.line}});
    }
    json named = json::array();
    for (const NamedEntry& n : r.named) {
        named.push_back({{"address", n.address},
                         {"varType", n.varType},
                         {"length", n.length},
                         {"rows", n.rows},
                         {"columns", n.columns},
                         {"name", n.name}});
    }
    json calendar = json::array();
    for (const CalendarEntry& c : r.calendar) {
        calendar.push_back({{"address", c.address},
                            {"varType", c.varType},
                            {"length", c.length},
                            {"defaultValue", c.defaultValue},
                            {"name", c.name}});
    }
    // Keeps the order of r.slaves, so a position in that list is the same position in this array.
    json slaves = json::array();
    for (const SlaveEntry& s : r.slaves) {
        slaves.push_back({{"iface", s.iface},
                          {"slaveId", s.slaveId},
                          {"period", s.period},
                          {"encoding", s.encoding},
                          {"ip", s.ip},
                          {"port", s.port}});
    }
    json queries = json::array();
    for (const QueryEntry& q : r.queries) {
        queries.push_back({{"slaveIndex", q.slaveIndex},
                           {"block", q.block},
                           {"offset", q.offset},
                           {"length", q.length},
                           {"varType", q.varType},
                           {"address", q.address}});
    }
    json aliases = json::array();
    for (const AliasEntry& a : r.aliases) {
        aliases.push_back({{"address", a.address},
                           {"varType", a.varType},
                           {"bit", a.bit},
                           {"name", a.name},
                           {"system", a.system},
                           {"inputRegister", a.inputRegister},
                           {"modbusAddress", a.modbusAddress}});
    }
    json variables = json::array();
    for (const VariableEntry& v : r.variables) {
        variables.push_back({{"name", v.name},
                             {"varType", v.varType},
                             {"address", v.address},
                             {"length", v.length},
                             {"rows", v.rows},
                             {"columns", v.columns},
                             {"readOnly", v.readOnly}});
    }
    json out = {
        {"success", r.success},
        {"bytecode", r.bytecode},
        {"errors", errors},
        {"named", named},
        {"calendar", calendar},
        {"slaves", slaves},
        {"queries", queries},
        {"aliases", aliases},
        {"variables", variables},
        {"stats",
         {{"asmBytes", r.stats.asmBytes},
          {"asmPercent", r.stats.asmPercent},
          {"variablesPercent", r.stats.variablesPercent}}},
        {"listing", r.listing},
    };
    // On a failed compile, or without packed fields, both keys are absent and not null, so readers
    // must test for them.
    if (r.success && r.fields) {
        // slaves, queries, named and calendar appear again inside this object, holding the values
        // from r.fields and not the arrays built above.
        out["fields"] = {{"asm", r.fields->asmBase64}, {"code", r.fields->code},
                         {"slaves", r.fields->slaves}, {"queries", r.fields->queries},
                         {"named", r.fields->named},   {"calendar", r.fields->calendar}};
        out["packedSourceBytes"] = r.fields->packedSourceBytes;
    }
    return out;
}

} // namespace ostrelc

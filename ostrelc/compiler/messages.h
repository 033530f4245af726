/*
 * Supplies the wording of compile errors: fixed texts are constants, and texts that quote a name,
 * a number or a limit are built by functions. Nothing here detects an error or knows its line; the
 * caller decides when a message applies and pairs it with a position. Everything is inline, so
 * several source files can include the header and still share one definition. Accented letters are
 * written directly, so saving the file in another encoding would change the texts.
 */
#pragma once

#include <string>
#include <string_view>

// The compiler's message catalogue. The texts are what the user reads in the
// Script page and what tests compare against, so they are kept word for word.
namespace ostrelc::messages {

// These are std::string objects initialized at run time, so they cannot be used in constant
// expressions.
inline const std::string wrongArrayIndex = "Índice de array fuera de rango";
// The wording rules out size 1 as well as 0.
inline const std::string arraySizeOne = "El tamaño del array debe ser mayor a 1";
inline const std::string wrongArraySize =
    "Tamaño del array no coincide con los valores de inicialización";
inline const std::string insufficientVarMem = "Memoria de variables insuficiente";
inline const std::string insufficientAsmMem = "Memoria de programa insuficiente";
inline const std::string calVarMustInit = "Las variables calendario deben inicializarse";
inline const std::string calVarCantBeArray = "Las variables calendario no pueden ser arrays";
inline const std::string declarationsFinished =
    "No se pueden declarar variables después de las sentencias";
inline const std::string wrongInterface = "Interfaz de esclavo desconocida";
// The accepted spellings are part of the text, so supporting another one means editing it here
// too; the same goes for the access modes in wrongQueryRw.
inline const std::string wrongEncoding = "Codificación inválida (usar little_endian o big_endian)";
inline const std::string queryPeriodZero = "El período de polling no puede ser 0";
inline const std::string invalidMac = "Dirección MAC inválida";
inline const std::string invalidIp = "Dirección IP inválida";
inline const std::string sdi12InvalidAddress = "La dirección SDI-12 debe ser alfanumérica";
// Worded for Modbus slaves alone; the next message is the general one for other slave types.
inline const std::string wrongQueryForModbus = "Tipo de query inválido para esclavo Modbus";
inline const std::string wrongQueryForSlave = "Tipo de query inválido para este tipo de esclavo";
inline const std::string wrongQueryRw = "Modo de acceso inválido (usar r o w)";
inline const std::string wrongEfentoMeasure = "Medición Efento inválida";
inline const std::string efentoNeedsFloat = "Esta medición Efento requiere float";
inline const std::string efentoNeedsUint = "Esta medición Efento requiere uint";
inline const std::string wrongSlaveDefinition = "Definición de esclavo incorrecta";
inline const std::string wrongQueryDefinition = "Definición de query incorrecta";
inline const std::string returnOutsideFunction = "No se puede usar return fuera de una función";
// The limit of 17 is typed into the text and does not follow any constant, so a change to the
// limit must be repeated here. The adjacent pieces are joined as they stand, so each must keep its
// trailing space.
inline const std::string telemetryVariableTooLong =
    "El nombre de las variables de tipo telemetry, attribute y shared tienen un largo máximo de 17 "
    "caracteres. En el caso que sean arrays, es 1 o 2 caracteres menor dependiendo del tamaño del "
    "array.";
// Kept apart from the telemetry text because the limit is 15, two characters less.
inline const std::string staticVariableTooLong =
    "El nombre de las variables de tipo static tienen un largo máximo de 15 caracteres. En el caso "
    "que sean arrays, es 1 o 2 caracteres menor dependiendo del tamaño del array.";
// Has no array clause, in line with calVarCantBeArray, which rules out calendar arrays.
inline const std::string calendarVariableTooLong =
    "El nombre de las variables de tipo calendar tienen un largo máximo de 17 caracteres.";

inline std::string varNotExist(std::string_view name) {
    // The view is converted explicitly because std::string has long had no + for a string_view.
    // The result owns its characters, so it may outlive the source text that the name points into.
    return "Variable '" + std::string(name) + "' no declarada";
}
inline std::string constNotDeclared(std::string_view name) {
    return "Constante '" + std::string(name) + "' no declarada";
}
inline std::string cantModifyConst(std::string_view name) {
    return "No se puede modificar la constante '" + std::string(name) + "'";
}
inline std::string readOnly(std::string_view name) {
    // Speaks of a variable that exists but may not be written, whereas cantModifyConst is about a
    // named constant.
    return "Variable '" + std::string(name) + "' es de solo lectura";
}
inline std::string varIsArray(std::string_view name) {
    return "'" + std::string(name) + "' es un array; se requiere índice";
}
inline std::string varIs2DArray(std::string_view name) {
    // Tells the user that two indices are needed; varIsArray asks for one.
    return "'" + std::string(name) + "' es un array 2D; se requieren 2 índices";
}
// Takes the bit as text, so the user sees what was written even when the number is too large to be
// represented.
inline std::string wrongBit(std::string_view n) {
    return "Bit '" + std::string(n) + "' fuera de rango";
}
inline std::string tooManyTasks(int max) {
    // The limit comes from the caller, so this text follows the constant in use: 4 gives
    // "Demasiadas tareas (máximo 4)".
    return "Demasiadas tareas (máximo " + std::to_string(max) + ")";
}
inline std::string tooManyNamedVars(int max) {
    return "Demasiadas variables nombradas (máximo " + std::to_string(max) + ")";
}
inline std::string tooManyCalVars(int max) {
    return "Demasiadas variables calendario (máximo " + std::to_string(max) + ")";
}
inline std::string varSameNameExists(std::string_view name) {
    return "Ya existe una variable con el nombre '" + std::string(name) + "'";
}
inline std::string funcNotExist(std::string_view name) {
    return "Función '" + std::string(name) + "' no declarada";
}
inline std::string wrongParamCount(std::string_view name, int expected, std::size_t given) {
    // The expected count comes first: ("f", 2, 3) reads "Función 'f': se esperaban 2 parámetros,
    // se recibieron 3". The plural is fixed, also for a count of 1.
    return "Función '" + std::string(name) + "': se esperaban " + std::to_string(expected) +
           " parámetros, se recibieron " + std::to_string(given);
}
inline std::string nameReserved(std::string_view name) {
    return "'" + std::string(name) + "' es un nombre reservado";
}
inline std::string invalidNumber(std::string_view text) {
    // Quotes the literal as written, since an invalid one has no meaningful value to show.
    return "Valor inválido '" + std::string(text) + "'";
}
inline std::string wrongLogParam(std::string_view name) {
    return "'" + std::string(name) +
           "' no es telemetría ni atributo; no se puede usar en log/report";
}
inline std::string tooManySlaves(int max) {
    return "Demasiados esclavos (máximo " + std::to_string(max) + ")";
}
inline std::string tcpSlaveIndexOverflow(int n) {
    // Unlike the other slave limit, the argument is the offending index and the bound is in the
    // text: 0 to 7 are acceptable, and the first refused index ends the message with "es 8".
    return "Los esclavos modbus TCP no pueden tener índice mayor o igual que 8. El índice actual "
           "es " +
           std::to_string(n);
}
inline std::string tooManyQueries(int max) {
    return "Demasiadas queries (máximo " + std::to_string(max) + ")";
}
inline std::string internalError(std::string_view text) {
    // Only the prefix is Spanish by design of this function; the detail is appended unchanged.
    return "Error interno de compilación: " + std::string(text);
}
// The per-call-site state of a builtin is exhausted.
inline std::string tooManyCalls(std::string_view name, int max) {
    return "Función '" + std::string(name) + "': demasiadas llamadas (máximo " +
           std::to_string(max) + ")";
}

// Limits of this implementation (not part of the device's own checks).

// A function's locals, or the local-slot pools of the main program and the
// tasks together, need more than the device's MAX_LOCAL_VARIABLES slots.
inline std::string insufficientLocalMem() {
    return "Memoria de variables locales insuficiente";
}
// The source is larger than the compiler accepts.
inline std::string sourceTooLarge(std::size_t maxBytes) {
    // With kMaxSourceBytes this reads "máximo 262144 bytes" (256 x 1024). The unit is bytes, so an
    // accented letter in UTF-8 counts as two.
    return "El código fuente es demasiado grande (máximo " + std::to_string(maxBytes) + " bytes)";
}
// Parentheses, brackets, blocks, chained if/else/while/for, prefix operators
// or lists nest deeper than the parser can follow.
inline std::string nestingTooDeep() {
    // Lists the constructs that use up stack, since the user cannot see which one reached the
    // limit.
    return "Anidamiento demasiado profundo: simplifique paréntesis, bloques, sentencias "
           "if/else encadenadas o listas muy largas";
}

// More than kMaxErrors errors: the last entry of the list.
inline std::string tooManyErrors(std::size_t shown) {
    // The argument excludes this entry itself: with kMaxErrors at 100 the text says 100 while the
    // list holds 101.
    return "Demasiados errores: se muestran los primeros " + std::to_string(shown);
}

// Nested if statements and brackets whose combined lookahead the parser
// cannot follow in reasonable time (see limits.h).
inline std::string tooComplex() {
    // Belongs to the limit on prediction work, while nestingTooDeep belongs to the one on stack
    // use; a source can reach either without the other.
    return "Código demasiado complejo para analizarlo: reduzca el anidamiento de sentencias if, "
           "paréntesis y corchetes";
}

} // namespace ostrelc::messages

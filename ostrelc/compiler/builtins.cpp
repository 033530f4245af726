/*
 * Holds the fixed vocabulary of the script language as static tables: builtin functions, constant
 * names, system variables and keywords. Each accessor returns a read-only span over storage that
 * lives until the process ends, so callers may keep the span and the string views in it. Three of
 * the tables are compile-time constants. The system variables are built on the first call, because
 * each one's index is summed from the sizes of the rows before it, which makes row order part of
 * the data there.
 */
#include "ostrelc/compiler/builtins.h"

#include <array>
#include <device/device_constants.h>
#include <vector>

namespace ostrelc {

using namespace device;

// A row gives the script name, the FUNCTION_* id, the parameter count, the call-site limit and the
// hint text. The count and the hint are separate literals that nothing here compares, so a changed
// parameter list must be edited in both places: scale has 5 and its hint lists value, x0, y0, x1
// and y1.
std::span<const BuiltinFunction> builtinFunctions() {
    // In the third column 0 and -1 differ: reset takes no arguments, while log and report take any
    // number. In the fourth, a MAX_SCRIPT_* limit marks functions that keep state for each place
    // they are called from, such as timer and pid. interval also takes three arguments but has -1,
    // as it keeps none. log_on_change and report_on_change take their limit from the same
    // constant, so changing it moves both.
    static constexpr BuiltinFunction table[] = {
        {"delay", FUNCTION_DELAY, 1, -1, "delay(ulong time [ms])"},
        {"delay_loop", FUNCTION_DELAY_LOOP, 1, -1, "delay_loop(ulong time [ms])"},
        {"sleep", FUNCTION_SLEEP, 1, -1, "sleep(ulong time [ms])"},
        {"reset", FUNCTION_RESET, 0, -1, "reset()"},
        {"set_green_led", FUNCTION_SET_GREEN_LED, 1, -1,
         "set_green_led(LED_OFF / LED_ON / LED_BLINK_SLOW / LED_BLINK_FAST / LED_BLIP)"},
        {"set_red_led", FUNCTION_SET_RED_LED, 1, -1,
         "set_red_led(LED_OFF / LED_ON / LED_BLINK_SLOW / LED_BLINK_FAST / LED_BLIP)"},
        {"set_output", FUNCTION_SET_OUTPUT, 2, -1, "set_output(uint output, uint value)"},
        {"get_output", FUNCTION_GET_OUTPUT, 1, -1, "get_output(uint output)"},
        {"get_input", FUNCTION_GET_INPUT, 1, -1, "get_input(uint input)"},
        {"set_power", FUNCTION_SET_POWER, 1, -1, "set_power(POWER_OFF / POWER_12V / POWER_24V)"},
        {"log", FUNCTION_LOG, -1, -1, "log(telemetry/attribute, ...)"},
        {"report", FUNCTION_REPORT, -1, -1, "report(telemetry/attribute, ...)"},
        {"set_timeout", FUNCTION_SET_TIMEOUT, 1, -1, "ulong set_timeout(ulong timeout [ms])"},
        {"check_timeout", FUNCTION_CHECK_TIMEOUT, 1, -1, "bool check_timeout(ulong timer)"},
        {"send_sms", FUNCTION_SEND_SMS, 3, -1,
         "send_sms(uint phone_index, uint message_index, param)"},
        {"flow", FUNCTION_FLOW, 3, MAX_SCRIPT_FLOW,
         "float flow(bool input, float liters_per_pulse, ulong debounce [ms])"},
        {"filter", FUNCTION_FILTER, 4, MAX_SCRIPT_FILTER,
         "float filter(float input, uint size, uint average, ulong timeout [ms])"},
        {"wait", FUNCTION_WAIT, 2, -1, "wait(bool condition, ulong timeout [ms])"},
        {"scale", FUNCTION_SCALE, 5, -1,
         "float scale(float value, float x0, float y0, float x1, float y1)"},
        {"pid", FUNCTION_PID, 7, MAX_SCRIPT_PID,
         "float pid(float value, float set_point, float kp, float ki, float kd, float minimum, "
         "float maximum)"},
        {"alarm", FUNCTION_ALARM, 3, MAX_SCRIPT_ALARM,
         "bool alarm(bool condition, ulong timeout_start [ms], ulong timeout_end [ms])"},
        {"timer", FUNCTION_TIMER, 3, MAX_SCRIPT_TIMER,
         "int timer(TIMER_TON / TIMER_TOFF / TIMER_TP, int in, ulong pt [ms])"},
        {"interval", FUNCTION_INTERVAL, 3, -1,
         "bool interval(ulong value, ulong start, ulong end)"},
        {"pow", FUNCTION_POW, 2, -1, "float pow(float x, float y)"},
        {"log_e", FUNCTION_LOG_E, 1, -1, "float log_e(float x)"},
        {"log_10", FUNCTION_LOG_10, 1, -1, "float log_10(float x)"},
        {"cos", FUNCTION_COS, 1, -1, "float cos(float x)"},
        {"acos", FUNCTION_ACOS, 1, -1, "float acos(float x)"},
        {"sin", FUNCTION_SIN, 1, -1, "float sin(float x)"},
        {"asin", FUNCTION_ASIN, 1, -1, "float asin(float x)"},
        {"tan", FUNCTION_TAN, 1, -1, "float tan(float x)"},
        {"atan", FUNCTION_ATAN, 1, -1, "float atan(float x)"},
        {"sqrt", FUNCTION_SQRT, 1, -1, "float sqrt(float x)"},
        {"abs", FUNCTION_ABS, 1, -1, "float abs(float x)"},
        {"sunrise", FUNCTION_SUNRISE, 5, -1,
         "ulong sunrise(uint day, uint month, uint year, float latitude, float longitude)"},
        {"sunset", FUNCTION_SUNSET, 5, -1,
         "ulong sunset(uint day, uint month, uint year, float latitude, float longitude)"},
        {"log_on_change", FUNCTION_LOG_ON_CHANGE, 1, MAX_SCRIPT_LOG_ON_CHANGE,
         "log_on_change(telemetry/attribute)"},
        {"report_on_change", FUNCTION_REPORT_ON_CHANGE, 1, MAX_SCRIPT_LOG_ON_CHANGE,
         "report_on_change(telemetry/attribute)"},
        {"debug", FUNCTION_DEBUG, 1, -1, "debug(int x)"},
    };
    return table;
}

// Gives names only. The numeric values come from the device table, so a name added here needs an
// entry there as well.
std::span<const std::string_view> builtinConstantNames() {
    // The array size follows from the initialisers, so the span grows with the list and no count
    // has to be kept in step.
    static constexpr std::string_view names[] = {
        "LED_OFF",
        "LED_ON",
        "LED_BLINK_SLOW",
        "LED_BLINK_FAST",
        "LED_BLIP",
        "LED_DOUBLE_BLIP",
        "PARITY_NONE",
        "PARITY_EVEN",
        "PARITY_ODD",
        "POWER_OFF",
        "POWER_12V",
        "POWER_24V",
        "MODEM_STATUS_OFF",
        "MODEM_STATUS_TURNING_ON",
        "MODEM_STATUS_REGISTERING",
        "MODEM_STATUS_REGISTERED",
        "MODEM_STATUS_CONNECTING",
        "MODEM_STATUS_CONNECTED",
        "MODEM_STATUS_NO_SIM",
        "MODEM_STATUS_WAITING_PIN",
        "MODEM_STATUS_WRONG_PIN",
        "LORA_STATUS_OFF",
        "LORA_STATUS_TURNING_ON",
        "LORA_STATUS_ON",
        "LORA_STATUS_JOINING",
        "LORA_STATUS_JOINED",
        "LORA_STATUS_JOIN_TIMEOUT",
        "WIFI_STATUS_OFF",
        "WIFI_STATUS_DISCONNECTED",
        "WIFI_STATUS_CONNECTING",
        "WIFI_STATUS_CONNECTED",
        "MQTT_STATUS_DISCONNECTED",
        "MQTT_STATUS_CONNECTING",
        "MQTT_STATUS_CONNECTED",
        "BATTERY_STATUS_CHARGED",
        "BATTERY_STATUS_CHARGING",
        "BATTERY_STATUS_NO_POWER",
        "BATTERY_STATUS_OTHER",
        "TIMER_TON",
        "TIMER_TOFF",
        "TIMER_TP",
    };
    return names;
}

// Builds the table once, on the first call, and returns the same storage afterwards. C++ makes the
// initialisation of a local static thread-safe, so concurrent first calls are allowed.
std::span<const SystemVariable> systemVariables() {
    // Has the fields of SystemVariable except index, which is left out so that it is computed and
    // never typed by hand.
    struct Row {
        std::string_view name;
        int varType;
        int elements;
        int modbusAddress;
        bool inputRegister;
    };
    // Inserting, removing, reordering or resizing a row shifts the index of every row after it, so
    // this changes the addresses of existing variables and not just the list. The Modbus address
    // is independent of position and need not be unique: modem_on and lora_on both use HR_MODEM_ON
    // yet get different indexes. The last column selects input or holding registers, and the IR_
    // or HR_ prefix of the address has to agree with it.
    static constexpr Row rows[] = {
        {"ain", TYPE_INT, 8, IR_ANALOG_INPUTS, true},
        {"pulses", TYPE_ULONG, 14, HR_PULSE_COUNT, false},
        {"hours", TYPE_INT, 1, HR_TIME + 0, false},
        {"minutes", TYPE_INT, 1, HR_TIME + 1, false},
        {"seconds", TYPE_INT, 1, HR_TIME + 2, false},
        {"day", TYPE_INT, 1, HR_TIME + 3, false},
        {"month", TYPE_INT, 1, HR_TIME + 4, false},
        {"year", TYPE_INT, 1, HR_TIME + 5, false},
        {"week_day", TYPE_INT, 1, IR_WEEK_DAY, true},
        {"unix_ts_utc", TYPE_ULONG, 1, IR_UNIX_TS_UTC, true},
        {"unix_ts_local", TYPE_ULONG, 1, IR_UNIX_TS_LOCAL, true},
        {"sms_message", TYPE_INT, 1, HR_SMS_NEW_MESSAGE, false},
        {"sms_parameter", TYPE_FLOAT, 1, IR_SMS_NEW_PARAMETER, true},
        {"sms_phone", TYPE_INT, 1, IR_SMS_NEW_PHONE, true},
        {"slave_error", TYPE_ULONG, 1, IR_SLAVE_ERROR, true},
        {"modem_on", TYPE_INT, 1, HR_MODEM_ON, false},
        {"modem_status", TYPE_INT, 1, IR_MODEM_STATUS, true},
        {"modem_signal", TYPE_INT, 1, IR_MODEM_SIGNAL, true},
        {"wifi_status", TYPE_INT, 1, IR_WIFI_STATUS, true},
        {"wifi_signal", TYPE_INT, 1, IR_WIFI_SIGNAL, true},
        {"mqtt_status", TYPE_INT, 1, IR_MQTT_STATUS, true},
        {"mqtt_pending_log", TYPE_ULONG, 1, IR_MQTT_PENDING_LOG_COUNT, true},
        {"time_synced", TYPE_INT, 1, IR_TIME_SYNCED, true},
        {"latitude", TYPE_FLOAT, 1, IR_GPS_LATITUDE, true},
        {"longitude", TYPE_FLOAT, 1, IR_GPS_LONGITUDE, true},
        {"altitude", TYPE_FLOAT, 1, IR_GPS_ALTITUDE, true},
        {"speed", TYPE_FLOAT, 1, IR_GPS_SPEED, true},
        {"battery_percentage", TYPE_INT, 1, IR_BATTERY_PERCENTAGE, true},
        {"battery_status", TYPE_INT, 1, IR_BATTERY_STATUS, true},
        {"battery_protection", TYPE_INT, 1, HR_ENABLE_BATTERY_NTC, false},
        {"enable_calendars", TYPE_INT, 1, HR_ENABLE_CALENDAR, false},
        {"calendar_update_period", TYPE_UINT, 1, HR_CALENDAR_UPDATE_PERIOD, false},
        {"internal_temperature", TYPE_FLOAT, 1, IR_TEMPERATURE, true},
        {"button", TYPE_INT, 1, IR_BUTTON, true},
        {"calendar_events_count", TYPE_UINT, 1, IR_CALENDAR_EVENTS_COUNT, true},
        {"lora_on", TYPE_INT, 1, HR_MODEM_ON, false},
        {"lora_status", TYPE_INT, 1, IR_LORA_STATUS, true},
        {"lora_snr", TYPE_INT, 1, IR_LORA_SNR, true},
        {"lora_rssi", TYPE_INT, 1, IR_LORA_RSSI, true},
        {"timer_et", TYPE_ULONG, 16, IR_TIMER_ET, true},
    };
    // A lambda called on the spot lets the vector be filled by a loop and still be const, so the
    // spans handed out cannot be invalidated by later growth.
    static const std::vector<SystemVariable> table = [] {
        std::vector<SystemVariable> out;
        int index = 0;
        for (const Row& r : rows) {
            // The index is stored before the row's own size is added, so it is the address of the
            // variable's first register.
            out.push_back({r.name, r.varType, r.elements, r.modbusAddress, r.inputRegister, index});
            // Relies on the numeric order of the TYPE_* constants: types from TYPE_LONG upwards
            // take two 16-bit registers, those below it one. A new type must be numbered on the
            // right side of that boundary.
            const int registersPerElement = r.varType >= TYPE_LONG ? 2 : 1;
            // With one register per int and two per ulong, ain takes 0 to 7, pulses starts at 8
            // and takes 14 * 2 = 28, and hours starts at 36, followed by minutes at 37.
            index += r.elements * registersPerElement;
        }
        return out;
    }();
    return table;
}

// Covers type names, qualifiers and statement words together. Builtin functions, constants and
// system variables are not repeated here, so a check for names already taken has to consult those
// tables too.
std::span<const std::string_view> keywords() {
    // Words with a meaning only inside a slave or query declaration, such as big_endian and
    // input_registers, are not in this list.
    static constexpr std::string_view words[] = {
        "int",    "uint",      "long",      "ulong",  "float",    "const", "alias", "as",
        "static", "telemetry", "attribute", "shared", "calendar", "if",    "else",  "while",
        "for",    "task",      "function",  "return", "slave",    "query",
    };
    return words;
}

} // namespace ostrelc

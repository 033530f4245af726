/**
 * The value kind a script variable's type code names (its value bits), as the Script
 * variable viewer and the Calendar page read and write values.
 */
import { DeviceConstants as C } from '../generated/deviceConstants';

export type ValueType = 'int' | 'uint' | 'long' | 'ulong' | 'float';

const VALUE_BITS = 0x70;

export function valueTypeOf(varType: number): ValueType {
    switch (varType & VALUE_BITS) {
        case C.TYPE_UINT:
            return 'uint';
        case C.TYPE_LONG:
            return 'long';
        case C.TYPE_ULONG:
            return 'ulong';
        case C.TYPE_FLOAT:
            return 'float';
        default:
            return 'int';
    }
}

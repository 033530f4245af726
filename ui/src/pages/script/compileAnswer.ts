/**
 * The compile answer as the Script page uses it: the one reader of the core's
 * `script_compile` answer and its upload fields live in `model/scriptFields`.
 */
export {
    compileInCore,
    readCompileAnswer,
    serializeScriptFields,
    type CompileAnswer,
    type CompileError,
    type ScriptUploadFields,
} from '../../model/scriptFields';

// ostrelC: the NodeQ event script language.
//
// The labelled alternatives name the parse-tree contexts and the visitor
// methods of the compiler (visitVARINIT_ARRAY, ...), so labels and the order of
// alternatives are part of the compiler's interface: where two alternatives
// match the same input the lower-numbered one wins.
//
// The twenty operator tokens are implicit tokens; their order of first use
// below (".", "+", "*", "/", "%", "|", "&", "^", "||", "&&", "==", "!=", "<",
// ">", "<=", ">=", "!", "~", "++", "--") fixes their token types and therefore
// the order in which "expecting {...}" sets appear in syntax error messages.
grammar ostrelC;

// ---------------------------------------------------------------------------
// Top level and declarations
// ---------------------------------------------------------------------------

program
    : (declStatement | statement)* EOF
    ;

declStatement
    : CONST VARID ASSIGN number SEMI                                              # CONSTDEC_NUMBER
    | storage? class_? type varDeclList SEMI                                      # VARDEC
    | storage? class_? type VARID array SEMI                                      # VARDEC_ARRAY
    | storage? class_? type VARID ASSIGN number SEMI                              # VARINIT_NUMBER
    | storage? class_? type VARID ASSIGN VARID SEMI                               # VARINIT_CONST
    | storage? class_? type VARID array ASSIGN LBRACE paramList RBRACE SEMI       # VARINIT_ARRAY
    | ALIAS VARID AS VARID array? SEMI                                            # VARDEC_ALIAS
    | ALIAS VARID AS VARID array? '.' (DECLITERAL | VARID) SEMI                   # VARDEC_ALIAS_BIT
    | SLAVE LPAREN paramList RPAREN LBRACE queryDecl+ RBRACE                      # SLAVEDEC
    | FUNCSTATEMENT VARID LPAREN funcParamDeclList? RPAREN funcBlockStatement     # FUNCDEC
    ;

varDeclList
    : VARID                                                                       # VARDECLIST_SINGLE
    | VARID COMMA varDeclList                                                     # VARDECLIST_MULT
    ;

number
    : (DECLITERAL | FLOATLITERAL | HEXLITERAL)                                    # NUMBER_EXPRESSION
    | MINUS (DECLITERAL | FLOATLITERAL | HEXLITERAL)                              # NEGATIVE_NUMBER_EXPRESSION
    ;

array
    : LBRACK DECLITERAL RBRACK                                                    # ARRAY_1D_LITERAL
    | LBRACK VARID RBRACK                                                         # ARRAY_1D_CONSTANT
    | LBRACK DECLITERAL COMMA DECLITERAL RBRACK                                   # ARRAY_2D_LITERAL_LITERAL
    | LBRACK VARID COMMA VARID RBRACK                                             # ARRAY_2D_CONSTANT_CONSTANT
    | LBRACK DECLITERAL COMMA VARID RBRACK                                         # ARRAY_2D_LITERAL_CONSTANT
    | LBRACK VARID COMMA DECLITERAL RBRACK                                         # ARRAY_2D_CONSTANT_LITERAL
    ;

storage
    : STATIC                                                                      # STORAGE
    ;

// The class keyword. The rule is `class_` because the C++ target refuses a rule
// named after a C++ keyword; its alternatives keep the label CLASS_DEF.
class_
    : TELEMETRY                                                                   # CLASS_DEF
    | ATTRIBUTE                                                                   # CLASS_DEF
    | SHARED                                                                      # CLASS_DEF
    | CALENDAR                                                                    # CLASS_DEF
    ;

type
    : INT                                                                         # TYPE_DEF
    | UINT                                                                        # TYPE_DEF
    | LONG                                                                        # TYPE_DEF
    | ULONG                                                                       # TYPE_DEF
    | FLOAT                                                                       # TYPE_DEF
    ;

queryDecl
    : storage? class_? type VARID ASSIGN QUERY LPAREN paramList RPAREN SEMI       # QUERYDEC
    | storage? class_? type VARID array ASSIGN QUERY LPAREN paramList RPAREN SEMI # QUERYDEC_ARRAY
    ;

constParam
    : (MINUS? (DECLITERAL | FLOATLITERAL | HEXLITERAL | VARID))
    | IPLITERAL
    | MACLITERAL
    ;

paramList
    : constParam COMMA paramList
    | constParam
    ;

// ---------------------------------------------------------------------------
// Assignments and expressions
// ---------------------------------------------------------------------------

assignment
    : VARID ASSIGN expression1                                                    # ASSIGNMENT_VAR
    | VARID ('+' | MINUS | '*' | '/' | '%' | '|' | '&' | '^') ASSIGN expression1  # ASSIGNMENT_COMPOUND_VAR
    | VARID '.' (DECLITERAL | VARID) ASSIGN expression1                           # ASSIGNMENT_VARBIT
    | VARID LBRACK expression1 RBRACK ASSIGN expression2                          # ASSIGNMENT_ARRAY
    | VARID LBRACK expression1 RBRACK ('+' | MINUS | '*' | '/' | '%' | '|' | '&' | '^') ASSIGN expression2
                                                                                  # ASSIGNMENT_COMPOUND_ARRAY
    | VARID LBRACK expression1 COMMA expression2 RBRACK ASSIGN expression3        # ASSIGNMENT_ARRAY2D
    | VARID LBRACK expression1 COMMA expression2 RBRACK ('+' | MINUS | '*' | '/' | '%' | '|' | '&' | '^') ASSIGN expression3
                                                                                  # ASSIGNMENT_COMPOUND_ARRAY2D
    | VARID LBRACK expression1 RBRACK '.' (DECLITERAL | VARID) ASSIGN expression2 # ASSIGNMENT_ARRAYBIT
    | VARID LBRACK expression1 COMMA expression2 RBRACK '.' (DECLITERAL | VARID) ASSIGN expression3
                                                                                  # ASSIGNMENT_ARRAYBIT2D
    | increment                                                                   # ASSIGNMENT_INCREMENT
    ;

expression1
    : expression                                                                  # EXPRESSION1
    ;

expression2
    : expression                                                                  # EXPRESSION2
    ;

expression3
    : expression                                                                  # EXPRESSION3
    ;

expression
    : expression '||' op_and                                                      # OR_EXPRESSION
    | op_and                                                                      # OR_EXPRESSION_EMPTY
    ;

op_and
    : op_and '&&' op_binor                                                        # AND_EXPRESSION
    | op_binor                                                                    # AND_EXPRESSION_EMPTY
    ;

op_binor
    : op_binor '|' op_binxor                                                      # BINOR_EXPRESSION
    | op_binxor                                                                   # BINOR_EXPRESSION_EMPTY
    ;

op_binxor
    : op_binxor '^' op_binand                                                     # BINEXOR_EXPRESSION
    | op_binand                                                                   # BINEXOR_EXPRESSION_EMPTY
    ;

op_binand
    : op_binand '&' op_equate                                                     # BINAND_EXPRESSION
    | op_equate                                                                   # BINAND_EXPRESSION_EMPTY
    ;

op_equate
    : op_equate '==' op_compare                                                   # EQ_EXPRESSION
    | op_equate '!=' op_compare                                                   # NEQ_EXPRESSION
    | op_compare                                                                  # EQ_EXPRESSION_EMPTY
    ;

op_compare
    : op_compare '<' op_add                                                       # COMPARE_LT_EXPRESSION
    | op_compare '>' op_add                                                       # COMPARE_GT_EXPRESSION
    | op_compare '<=' op_add                                                      # COMPARE_LTE_EXPRESSION
    | op_compare '>=' op_add                                                      # COMPARE_GTE_EXPRESSION
    | op_add                                                                      # COMPARE_EXPRESSION_EMPTY
    ;

op_add
    : op_add '+' op_mult                                                          # ADD_EXPRESSION
    | op_add MINUS op_mult                                                        # SUB_EXPRESSION
    | op_mult                                                                     # ADD_EXIT
    ;

op_mult
    : op_mult '*' op_unary                                                        # MULT_EXPRESSION
    | op_mult '/' op_unary                                                        # DIV_EXPRESSION
    | op_mult '%' op_unary                                                        # MOD_EXPRESSION
    | op_unary                                                                    # MULT_EXIT
    ;

op_unary
    : '!' op_unary                                                                # UNARY_NOT_EXPRESSION
    | '~' op_unary                                                                # UNARY_NEG_EXPRESSION
    | MINUS op_unary                                                              # UNARY_MINUS_EXPRESSION
    | value                                                                       # UNARY_EXPRESSION_EMPTY
    ;

value
    : VARID                                                                       # VALUE_EXPRESSION_VAR
    | VARID LBRACK expression1 RBRACK                                             # VALUE_EXPRESSION_ARRAY
    | VARID LBRACK expression1 COMMA expression2 RBRACK                           # VALUE_EXPRESSION_ARRAY2D
    | VARID '.' (DECLITERAL | VARID)                                              # VALUE_EXPRESSION_VARBIT
    | VARID LBRACK expression1 RBRACK '.' (DECLITERAL | VARID)                    # VALUE_EXPRESSION_ARRAYBIT
    | VARID LBRACK expression1 COMMA expression2 RBRACK '.' (DECLITERAL | VARID)  # VALUE_EXPRESSION_ARRAYBIT2D
    | function                                                                    # VALUE_EXPRESSION_FUNCTION
    | LPAREN expression RPAREN                                                    # VALUE_EXPRESSION_EXPRESSION
    | number                                                                      # VALUE_EXPRESSION_NUMBER
    | increment                                                                   # VALUE_EXPRESSION_INCREMENT
    ;

increment
    : VARID ('++' | '--')                                                         # VAR_POST_INCREMENT
    | VARID LBRACK expression1 RBRACK ('++' | '--')                               # ARRAY_POST_INCREMENT
    | VARID LBRACK expression1 COMMA expression2 RBRACK ('++' | '--')             # ARRAY2D_POST_INCREMENT
    | ('++' | '--') VARID                                                         # VAR_PRE_INCREMENT
    | ('++' | '--') VARID LBRACK expression1 RBRACK                               # ARRAY_PRE_INCREMENT
    | ('++' | '--') VARID LBRACK expression1 COMMA expression2 RBRACK             # ARRAY2D_PRE_INCREMENT
    ;

// ---------------------------------------------------------------------------
// Statements, calls, control flow, tasks and functions
// ---------------------------------------------------------------------------

statement
    : assignment SEMI+
    | functionStatement
    | ifStatement
    | whileStatement
    | forStatement
    | taskStatement
    | blockStatement
    | returnStatement
    ;

functionStatement
    : function SEMI+                                                              # FUNCTION_STATEMENT
    ;

function
    : VARID LPAREN functionParams RPAREN                                          # FUNCTION
    ;

functionParams
    : paramExpression                                                             # FUNCTION_PARAM_SINGLE
    | paramExpression COMMA functionParams                                        # FUNCTION_PARAM_LIST
    |                                                                             # FUNCTION_PARAM_EMPTY
    ;

paramExpression
    : expression1                                                                 # FUNCTION_PARAMETER
    ;

ifStatement
    : IFSTATEMENT LPAREN ifExpressionWOE RPAREN thenStatementWOE                  # IF_STATEMENT_WITHOUT_ELSE
    | IFSTATEMENT LPAREN ifExpressionWE RPAREN thenStatementWE ELSESTATEMENT elseStatement
                                                                                  # IF_STATEMENT_WITH_ELSE
    ;

ifExpressionWOE
    : expression1                                                                 # IF_EXPRESSION_WITHOUT_ELSE
    ;

thenStatementWOE
    : statement                                                                   # THEN_STATEMENT_WITHOUT_ELSE
    ;

ifExpressionWE
    : expression1                                                                 # IF_EXPRESSION_WITH_ELSE
    ;

thenStatementWE
    : statement                                                                   # THEN_STATEMENT_WITH_ELSE
    ;

elseStatement
    : statement                                                                   # ELSE_STATEMENT
    ;

whileStatement
    : WHILESTATEMENT LPAREN whileExpression RPAREN whileThenStatement
    ;

whileExpression
    : expression1                                                                 # WHILE_EXPRESSION
    ;

whileThenStatement
    : statement                                                                   # WHILE_THEN_STATEMENT
    ;

forStatement
    : FORSTATEMENT LPAREN forAssignment SEMI forExpression SEMI forUpdateAssignment RPAREN forThenStatement
    ;

forAssignment
    : assignment                                                                  # FOR_ASSIGNMENT
    ;

forExpression
    : expression1                                                                 # FOR_EXPRESSION
    ;

forUpdateAssignment
    : assignment                                                                  # FOR_UPDATE
    ;

forThenStatement
    : statement                                                                   # FOR_THEN_STATEMENT
    ;

taskStatement
    : TASKSTATEMENT blockStatement                                                # TASK_STATEMENT
    ;

blockStatement
    : LBRACE statement* RBRACE
    ;

funcBlockStatement
    : LBRACE (declStatement | statement | returnStatement)* RBRACE
    ;

funcParamDecl
    : type VARID                                                                  # FUNC_PARAM_DECL
    ;

funcParamDeclList
    : funcParamDecl                                                               # FUNC_PARAM_DECL_SINGLE
    | funcParamDecl COMMA funcParamDeclList                                       # FUNC_PARAM_DECL_LIST
    ;

returnStatement
    : RETURNSTATEMENT expression1 SEMI                                            # RETURN_WITH_VALUE
    | RETURNSTATEMENT SEMI                                                        # RETURN_VOID
    ;

// ---------------------------------------------------------------------------
// Tokens, in the order that decides ties between equally long matches
// ---------------------------------------------------------------------------

INT             : 'int' ;
UINT            : 'uint' ;
LONG            : 'long' ;
ULONG           : 'ulong' ;
FLOAT           : 'float' ;
CONST           : 'const' ;
ALIAS           : 'alias' ;
AS              : 'as' ;
STATIC          : 'static' ;
TELEMETRY       : 'telemetry' ;
ATTRIBUTE       : 'attribute' ;
SHARED          : 'shared' ;
CALENDAR        : 'calendar' ;
IFSTATEMENT     : 'if' ;
ELSESTATEMENT   : 'else' ;
WHILESTATEMENT  : 'while' ;
FORSTATEMENT    : 'for' ;
TASKSTATEMENT   : 'task' ;
FUNCSTATEMENT   : 'function' ;
RETURNSTATEMENT : 'return' ;
SLAVE           : 'slave' ;
QUERY           : 'query' ;
MINUS           : '-' ;
SEMI            : ';' ;
COMMA           : ',' ;
LBRACE          : '{' ;
RBRACE          : '}' ;
LPAREN          : '(' ;
RPAREN          : ')' ;
ASSIGN          : '=' ;
LBRACK          : '[' ;
RBRACK          : ']' ;
IPLITERAL       : [0-9]+ '.' [0-9]+ '.' [0-9]+ '.' [0-9]+ ;
DECLITERAL      : [0-9]+ ;
FLOATLITERAL    : [0-9]+ '.' [0-9]+ ;
HEXLITERAL      : '0' [xX] [0-9A-Fa-f]+ ;
VARID           : [A-Za-z_] [A-Za-z0-9_]* ;
MACLITERAL      : [0-9A-Fa-f]+ ;
WS              : [ \t\r\n]+ -> skip ;
LINE_COMMENT    : '//' ~[\r\n]* -> skip ;
BLOCK_COMMENT   : '/*' .*? '*/' -> skip ;

# Writes IN as a byte array constant into OUT (script mode).
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _arr "${_hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include \"${HEADER}\"\nnamespace ${NS} {\nnamespace {\nconstexpr unsigned char kData[] = {${_arr} 0};\n}\nconst std::string_view ${SYMBOL}{reinterpret_cast<const char*>(kData), ${_bytes}};\n}\n")

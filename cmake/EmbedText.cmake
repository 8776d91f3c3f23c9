# cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DENTRIES=<function>=<file>|... -P EmbedText.cmake
# Writes a C++ source in which each function returns the bytes of its file as it was at build
# time, as a std::string (the bytes written out as numbers, so that no text can end the literal).
set(body "// Made at build time by cmake/EmbedText.cmake: do not edit.\n#include <string>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
  set(function "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A line break every 24 bytes keeps the source readable by editors and compilers alike.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND body
    "\nconst std::string& ${function}()\n{\n"
    "    static const unsigned char bytes[] = {\n    ${bytes}0};\n"
    "    static const std::string text(reinterpret_cast<const char*>(bytes), ${size});\n"
    "    return text;\n}\n")
endforeach()
string(APPEND body "\n} // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}" "${body}")

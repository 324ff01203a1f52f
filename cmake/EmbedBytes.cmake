# Script mode: writes a C++ source that holds the bytes of a file, so a test needs no data file
# at run time (under Wine a Linux path is not a path).
#   cmake -DIN=file -DOUT=source.cpp -DNAME=symbol -P EmbedBytes.cmake
# The source defines zelmar::embedded::NAME (the bytes) and NAME_size.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "namespace zelmar::embedded {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}0};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n"
  "}  // namespace zelmar::embedded\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

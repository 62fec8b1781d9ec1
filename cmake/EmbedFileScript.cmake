file(READ ${IN} hex HEX)
file(SIZE ${IN} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
  "extern \"C\" const unsigned char ${SYMBOL}[${size} + 1] = {${bytes} 0};\n"
  "extern \"C\" const unsigned long long ${SYMBOL}_size = ${size};\n")

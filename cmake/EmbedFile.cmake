# quellmarch_embed_file(target file symbol): a static library defining
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned long long <symbol>_size;
# holding the bytes of file, or nothing when file is empty.
function(quellmarch_embed_file target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  if(file STREQUAL "")
    file(WRITE ${out}.in
      "extern \"C\" const unsigned char ${symbol}[1] = {0};\n"
      "extern \"C\" const unsigned long long ${symbol}_size = 0;\n")
    configure_file(${out}.in ${out} COPYONLY)
  else()
    get_filename_component(abs ${file} ABSOLUTE)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol}
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFileScript.cmake
      DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedFileScript.cmake
      VERBATIM)
  endif()
  add_library(${target} STATIC ${out})
endfunction()

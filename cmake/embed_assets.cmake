# quorvel_embed_assets(<library target> INPUT <folder> FUNCTION <ns::name>
#                      DEPENDS <files or stamps that change with the folder>)
#
# Generates the table for <folder> into the build tree and compiles it into a
# static library whose only symbol is the function <ns::name>, which returns
# the record. The generated source is rewritten only when its content changes.
function(quorvel_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INPUT;FUNCTION" "DEPENDS")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND embed-assets ${arg_INPUT} ${generated} --function ${arg_FUNCTION}
    DEPENDS embed-assets ${arg_DEPENDS}
    COMMENT "Embedding ${arg_INPUT}"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  target_link_libraries(${target} PUBLIC qv_framework)
  quorvel_warnings(${target})
endfunction()

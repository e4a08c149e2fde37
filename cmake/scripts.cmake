# Page scripts stay .js files; at build time each becomes a C++ source that
# defines the string constant NAME in NAMESPACE (declared in HEADER). The
# generated source's path is returned in OUT_VAR.
function(quorvel_embed_script JS NAME NAMESPACE HEADER OUT_VAR)
  get_filename_component(stem ${JS} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${stem}_script.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${JS} -DOUTPUT=${output} -DNAME=${NAME}
            -DNAMESPACE=${NAMESPACE} -DHEADER=${HEADER}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
    DEPENDS ${JS} ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
    COMMENT "Embedding the page script ${JS}"
    VERBATIM)
  set(${OUT_VAR} ${output} PARENT_SCOPE)
endfunction()

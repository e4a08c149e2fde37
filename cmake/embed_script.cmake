# Turns a page script (a .js file) into a C++ source that defines the
# constant NAME in NAMESPACE, declared in HEADER, with the file's text, so
# that the scripts stay real .js files.
# Inputs: INPUT, OUTPUT, NAME, NAMESPACE, HEADER.
file(READ "${INPUT}" text)
string(FIND "${text}" ")QVJS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )QVJS\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "const std::string_view ${NAME} = R\"QVJS(${text})QVJS\";\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Turns one JavaScript file into a C++ source that defines a string constant
# with the file's text, so that bridge scripts stay real .js files.
# Inputs: INPUT (the .js file), OUTPUT (the .cpp to write), NAME (constant).
file(READ "${INPUT}" text)
string(FIND "${text}" ")QVJS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )QVJS\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"framework/scripts/scripts.hpp\"\n\n"
  "namespace qv::framework::scripts {\n\n"
  "const std::string_view ${NAME} = R\"QVJS(${text})QVJS\";\n\n"
  "}  // namespace qv::framework::scripts\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

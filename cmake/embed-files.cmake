# Writes a C++ source that holds the given files as byte arrays, for
# ui/embedded-files.h. Run as:
#   cmake -DOUTPUT=... -DBASE=... -DFILES="a;b" -DCONSTANTS_HEADER=... -DCONSTANTS="kA;kB" -P embed-files.cmake
#
# In the HTML files every "@kName@" is replaced by the value of the text
# constant kName of CONSTANTS_HEADER (`inline constexpr std::string_view kName = "...";`),
# so the page and the C++ code share one definition. A placeholder left over
# stops the build.

set(values "")
foreach(name IN LISTS CONSTANTS)
  file(STRINGS "${CONSTANTS_HEADER}" line REGEX "std::string_view ${name} = \"")
  if(NOT line MATCHES "std::string_view ${name} = \"([^\"]*)\"")
    message(FATAL_ERROR "embed-files: no text constant ${name} in ${CONSTANTS_HEADER}")
  endif()
  set(value "${CMAKE_MATCH_1}")
  # The value lands inside HTML and a quoted script string: plain URL
  # characters only, so nothing needs escaping.
  if(NOT value MATCHES "^[A-Za-z0-9.:/_-]+$")
    message(FATAL_ERROR "embed-files: ${name} = \"${value}\" holds characters the page cannot take as they are")
  endif()
  set(value_${name} "${value}")
endforeach()

set(body "// Generated at build time from the ui folder. Do not edit.\n#include \"ui/embedded-files.h\"\n\nnamespace corvalink {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  if(name MATCHES "\\.html$")
    file(READ "${BASE}/${name}" text)
    foreach(constant IN LISTS CONSTANTS)
      string(REPLACE "@${constant}@" "${value_${constant}}" text "${text}")
    endforeach()
    if(text MATCHES "@(k[A-Za-z0-9_]+)@")
      message(FATAL_ERROR "embed-files: ${name} still holds the placeholder @${CMAKE_MATCH_1}@")
    endif()
    string(HEX "${text}" hex)
  else()
    file(READ "${BASE}/${name}" hex HEX)
  endif()
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\nconst EmbeddedFile files[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedFile> embeddedUiFiles() { return files; }\n\n}  // namespace corvalink\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

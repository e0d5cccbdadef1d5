# cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<fn> -DFILES=<a.md|b.md> -P EmbedText.cmake
#
# Writes a C++ source defining `std::span<const Page> <ns>::<fn>()` with each
# file's text, named by its file name without the extension, in the order given.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(i 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${file}" NAME_WE)
  string(APPEND body "const unsigned char kText${i}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kText${i}), sizeof kText${i} - 1)},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.new"
  "// Generated from the guide's Markdown pages; edit those, not this file.\n"
  "#include \"guide/guide.hpp\"\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\n${body}\n"
  "const Page kPages[] = {\n${table}};\n}  // namespace\n\n"
  "std::span<const Page> ${FUNCTION}() { return kPages; }\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

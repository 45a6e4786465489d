# SPDX-License-Identifier: MIT
# cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<web dir> -DFILES="a|b" -P embed_web.cmake
# Writes the web_assets.h table for the files: each one as a byte array, with
# its request path (its path under the web folder, index.html also as "/")
# and its content type from its extension.
set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_txt "text/plain; charset=utf-8")

string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(n 0)
foreach(file IN LISTS FILES)
  file(READ ${SOURCE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(REGEX MATCH "[^.]+$" extension "${file}")
  if(NOT DEFINED types_${extension})
    set(extension txt)
  endif()
  string(APPEND arrays "const unsigned char kAsset${n}[] = {\n${bytes}0};\n")
  if(file STREQUAL "index.html")
    string(APPEND table "    {\"/\", \"${types_${extension}}\", Text(kAsset${n}, ${size})},\n")
  endif()
  string(APPEND table "    {\"/${file}\", \"${types_${extension}}\", Text(kAsset${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE ${OUTPUT}.new
"// Generated from the scope's web folder by embed_web.cmake; do not edit.
#include \"web_assets.h\"

namespace korvex::scope {
namespace {

std::string_view Text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

${arrays}
const WebAsset kAssets[] = {
${table}};

}  // namespace

std::span<const WebAsset> Web_Assets() { return kAssets; }

}  // namespace korvex::scope
")
# Rewritten only when changed, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

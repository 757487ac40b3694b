# Turns the built page (DIST) into a C++ source (OUTPUT) holding every file as a byte array with
# its path and content type. Run with cmake -P by the shell's build.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "the built page in ${DIST} is empty")
endif()

set(arrays "")
set(table "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(ext ${file} LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".html")
    set(type "text/html")
  elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
    set(type "text/javascript")
  elseif(ext STREQUAL ".css")
    set(type "text/css")
  elseif(ext STREQUAL ".json" OR ext STREQUAL ".map")
    set(type "application/json")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  elseif(ext STREQUAL ".woff2")
    set(type "font/woff2")
  elseif(ext STREQUAL ".txt")
    set(type "text/plain")
  else()
    set(type "application/octet-stream")
  endif()
  file(SIZE ${DIST}/${file} size)
  file(READ ${DIST}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal; the size excludes it.
  string(APPEND arrays "alignas(16) constexpr unsigned char file${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    PageFile{\"/${file}\", \"${type}\", file${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

# The page's background (its style sheet's --bg): the native window wears it before the page
# has painted. A page without one cannot be embedded, so the two can never disagree.
file(GLOB styles ${DIST}/assets/*.css)
set(background "")
foreach(style IN LISTS styles)
  file(READ ${style} css)
  if(css MATCHES "--bg: *#([0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]|[0-9a-fA-F][0-9a-fA-F][0-9a-fA-F])[; }]")
    set(background ${CMAKE_MATCH_1})
  endif()
endforeach()
string(LENGTH "${background}" length)
if(length EQUAL 3)
  string(REGEX REPLACE "(.)(.)(.)" "\\1\\1\\2\\2\\3\\3" background "${background}")
elseif(NOT length EQUAL 6)
  message(FATAL_ERROR "the built page's style sheet names no background colour (--bg: #rrggbb)")
endif()
string(SUBSTRING ${background} 0 2 red)
string(SUBSTRING ${background} 2 2 green)
string(SUBSTRING ${background} 4 2 blue)

set(content "// Generated from the built page by embed_page.cmake; do not edit.
#include \"shell/page_files.hpp\"

namespace lumbrin::shell {
namespace {
${arrays}
constexpr PageFile files[] = {
${table}};
} // namespace

std::span<const PageFile> page_files() { return files; }

Rgb page_background() { return Rgb{0x${red}, 0x${green}, 0x${blue}}; }

} // namespace lumbrin::shell
")
file(WRITE ${OUTPUT} "${content}")

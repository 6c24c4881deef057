# Run at build time (cmake -P) once every file of the page is in its folder: writes the service
# worker from its template with the page's version, its list of files and their digest, and
# removes from the folder whatever is not on the list (a file the page no longer has), so the
# folder served, cached and zipped is the page and nothing else.
#   -DPAGE_DIR=folder -DPAGE_FILES=a|b|c -DVERSION=x.y.z -DTEMPLATE=in -DOUTPUT=name
cmake_minimum_required(VERSION 3.25)
foreach(_var PAGE_DIR PAGE_FILES VERSION TEMPLATE OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "page-files.cmake: -D${_var}= is missing")
  endif()
endforeach()
string(REPLACE "|" ";" _files "${PAGE_FILES}")
list(SORT _files)

set(_lines "")
set(_sums "")
foreach(_file IN LISTS _files)
  if(NOT EXISTS "${PAGE_DIR}/${_file}")
    message(FATAL_ERROR "page-files.cmake: ${PAGE_DIR}/${_file} is not there")
  endif()
  file(SHA256 "${PAGE_DIR}/${_file}" _sum)
  string(APPEND _sums "${_sum}  ${_file}\n")
  string(APPEND _lines "  '${_file}',\n")
endforeach()
string(SHA256 _digest "${_sums}")
string(SUBSTRING "${_digest}" 0 16 PAGE_DIGEST)
string(REGEX REPLACE "\n$" "" PAGE_FILES "${_lines}")
set(CORVANTILE_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${PAGE_DIR}/${OUTPUT}" @ONLY)

file(GLOB_RECURSE _present RELATIVE "${PAGE_DIR}" LIST_DIRECTORIES false "${PAGE_DIR}/*")
foreach(_file IN LISTS _present)
  if(NOT _file STREQUAL OUTPUT AND NOT _file IN_LIST _files)
    file(REMOVE "${PAGE_DIR}/${_file}")
  endif()
endforeach()

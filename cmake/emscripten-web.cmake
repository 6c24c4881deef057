# WebAssembly with Debian's emscripten (package emscripten, emcc 3.1.6): the module as
# Corvantile.wasm and the page that hosts it (cmake/web-module.cmake, web/).
#
# Emscripten keeps a cache of system headers and libraries. Debian ships it read-only and frozen;
# the web preset points EM_CACHE into build/web/em-cache instead (unfrozen), so a build never
# writes outside its tree and a fresh clone starts from nothing. The module links no system
# library at all (-nostdlib), so the first run only copies the system headers and runs emcc's
# sanity check. The one generated asset the link still asks for, struct_info.json (structure
# offsets for emcc's JavaScript side), is taken from Debian's own cache of this same emscripten
# when it is there; otherwise emcc builds compiler-rt to make it, half a minute on two cores.
if(NOT DEFINED ENV{EM_CACHE})
  message(FATAL_ERROR "Configure the WebAssembly build with its preset: cmake --preset web "
                      "(it keeps emscripten's cache in build/web/em-cache)")
endif()

find_program(_corvantile_emcc NAMES emcc REQUIRED)
# Debian's /usr/bin/emcc is a launcher for /usr/share/emscripten/emcc.py; an emsdk install has
# the toolchain file beside emcc itself.
foreach(_root /usr/share/emscripten "$ENV{EMSDK}/upstream/emscripten")
  if(EXISTS "${_root}/cmake/Modules/Platform/Emscripten.cmake")
    set(_corvantile_em_root "${_root}")
    break()
  endif()
endforeach()
if(NOT _corvantile_em_root)
  get_filename_component(_corvantile_em_root "${_corvantile_emcc}" REALPATH)
  get_filename_component(_corvantile_em_root "${_corvantile_em_root}" DIRECTORY)
endif()

set(_corvantile_struct_info sysroot/lib/wasm32-emscripten/struct_info.json)
if(EXISTS "${_corvantile_em_root}/cache/${_corvantile_struct_info}" AND
   NOT EXISTS "$ENV{EM_CACHE}/${_corvantile_struct_info}")
  file(MAKE_DIRECTORY "$ENV{EM_CACHE}/sysroot/lib/wasm32-emscripten")
  file(COPY_FILE "${_corvantile_em_root}/cache/${_corvantile_struct_info}"
       "$ENV{EM_CACHE}/${_corvantile_struct_info}")
endif()

# Emscripten's toolchain calls the target x86 unless told otherwise; it is wasm32 (and must not get
# the x86 SSE2 flags of the root CMakeLists.txt).
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
include("${_corvantile_em_root}/cmake/Modules/Platform/Emscripten.cmake")

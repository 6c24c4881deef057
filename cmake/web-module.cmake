# The module as WebAssembly: build/web/Corvantile.wasm, a standalone wasm32 module that imports
# nothing and exports exactly `memory`, `QueryModule` and its function table
# `__indirect_function_table`. wasm32 pointers are 4 bytes, so the record QueryModule returns is
# the 40-byte layout of include/corvantile/module_abi.h (asserted there for every 32-bit target,
# wasm32 among them), and its entries are indices into the table.
#
# - No system library (-nostdlib): the module's code calls none, and emcc builds none on its
#   first run. An undefined symbol would turn into an import; tests/web checks there is none.
# - -Wl,--no-entry: a library, not a program. (emcc's --no-entry would ask for a WASI
#   _initialize, which needs the C library; there are no constructors to run.)
# - Memory: 128 KiB to start (data, then a 64 KiB stack), growable by the host up to 128 MiB.
#   The module keeps no heap: a host grows the memory itself with memory.grow and places its
#   frame and sample block above the initial 128 KiB. 128 MiB holds the largest frame the page
#   offers, 3840 x 2160 (31.6 MiB), with the picture the 2D canvas is given (as much again) and
#   room to spare; without ALLOW_MEMORY_GROWTH the maximum would equal the initial size and
#   memory.grow would fail. The page's pass (web/host/) imports this memory with the same sizes.
set(CORVANTILE_WASM_INITIAL_MEMORY 131072)
set(CORVANTILE_WASM_MAXIMUM_MEMORY 134217728)
add_executable(Corvantile $<TARGET_OBJECTS:corvantile_objects>)
# Position-independent code would only add indirections: nothing links the module dynamically.
set_target_properties(corvantile_objects PROPERTIES POSITION_INDEPENDENT_CODE OFF)
set_target_properties(Corvantile PROPERTIES
  SUFFIX ".wasm"
  LINKER_LANGUAGE C
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_options(Corvantile PRIVATE
  -nostdlib
  -Wl,--no-entry
  -sEXPORTED_FUNCTIONS=_QueryModule
  -sERROR_ON_UNDEFINED_SYMBOLS=0
  -sINITIAL_MEMORY=${CORVANTILE_WASM_INITIAL_MEMORY}
  -sTOTAL_STACK=65536
  -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=${CORVANTILE_WASM_MAXIMUM_MEMORY}
  -sFILESYSTEM=0
  -sSUPPORT_LONGJMP=0)

# The page: build/web/page, index.html and what it loads, from web/, with the module and the
# page's pass over the frame, corvantile-host.wasm (web/host/).
add_subdirectory(web)

# The Windows module: build/<preset>/Corvantile.svp, a PE32 DLL for the player's 32-bit process.
#
# - The export table comes from plugin/Corvantile.def: module name "Corvantile.svp", QueryModule
#   by name at ordinal 1, nothing else.
# - No C runtime start-up code (-nostdlib): no TLS callbacks, no static constructors, no
#   atexit; the entry point is plugin/dll_entry.c, which does nothing and reports success.
# - libgcc is linked statically for any helper the compiler may call; msvcrt.dll and
#   KERNEL32.dll resolve anything else, and nothing needs libstdc++ or libwinpthread.
# - Stripped, without a link time stamp, so two builds of the same sources are the same file.
target_sources(Corvantile PRIVATE
  ${PROJECT_SOURCE_DIR}/plugin/dll_entry.c
  ${PROJECT_SOURCE_DIR}/plugin/Corvantile.def)
# Nothing unwinds through the module: no .eh_frame for the entry either.
target_compile_options(Corvantile PRIVATE -fno-asynchronous-unwind-tables)
set_target_properties(Corvantile PROPERTIES
  SUFFIX ".svp"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_options(Corvantile PRIVATE
  -nostdlib -static-libgcc -s
  -Wl,--entry=_DllMain@12
  -Wl,--subsystem,windows
  -Wl,--no-insert-timestamp
  -Wl,--dynamicbase -Wl,--nxcompat)
target_link_libraries(Corvantile PRIVATE gcc msvcrt kernel32)

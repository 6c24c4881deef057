# The Windows module: build/<preset>/Corvantile.svp, a PE32 DLL for the player's 32-bit process.
#
# - The export table comes from plugin/Corvantile.def: module name "Corvantile.svp", QueryModule
#   by name at ordinal 1, nothing else.
# - No C runtime start-up code (-nostdlib): no TLS callbacks, no static constructors, no
#   atexit; the entry point is plugin/dll_entry.c, which does nothing and reports success.
# - libgcc is linked statically for any helper the compiler may call; msvcrt.dll and
#   KERNEL32.dll resolve anything else, and nothing needs libstdc++ or libwinpthread.
# - Stripped, without a link time stamp, so two builds of the same sources are the same file.
# - A version resource carries the project version, for the file's properties.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/plugin/Corvantile.rc.in
  ${CMAKE_BINARY_DIR}/generated/Corvantile.rc @ONLY)
target_sources(Corvantile PRIVATE
  ${PROJECT_SOURCE_DIR}/plugin/dll_entry.c
  ${PROJECT_SOURCE_DIR}/plugin/Corvantile.def
  ${CMAKE_BINARY_DIR}/generated/Corvantile.rc)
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
# libgcc for the stack probe of the drawing's 8 KiB of locals; nothing else is called.
target_link_libraries(Corvantile PRIVATE gcc)

# Size: the player's module keeps within 16 KiB (tests/win32/win32_checks.cmake). It carries all
# three copies of the drawing loops, each chosen at run time as on Linux: the plain (SSE2) one,
# the AVX2 one and the AVX-512 one (docs/windows-module.md says what each costs and buys). It
# is built at -O2 without code alignment padding, which draws as fast here as -O3 and unrolls
# less; the colour code and the entries run once per preparation or frame and are built for
# size.
target_compile_options(corvantile_objects PRIVATE
  -O2 -fno-align-functions -fno-align-jumps -fno-align-loops -fno-align-labels)
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/color/color_model.cpp
  ${PROJECT_SOURCE_DIR}/plugin/module_record.cpp
  PROPERTIES COMPILE_OPTIONS -Os)

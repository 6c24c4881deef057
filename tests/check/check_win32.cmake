# corvantile-host check in the Windows build, under Wine (included by tests/CMakeLists.txt when
# WIN32 and CORVANTILE_HOST): the Windows module must pass every check, and modules with one
# deliberate defect, built here as DLLs, must fail the check each belongs to. Uses the Wine
# prefix fixture and environment of win32_checks.cmake.
add_subdirectory(broken_modules)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR NOT TEST win32_wine_prefix)
  return()
endif()

# Relative paths from the build directory: Wine maps it to a drive, whichever that is.
function(corvantile_check_win32 name expected)
  add_test(NAME ${name} COMMAND corvantile-host check --seed 17 ${ARGN}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${expected}"
    ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
    TIMEOUT 300)
endfunction()

corvantile_check_win32(check_win32_corvantile
  "PASS record: QueryModule exported by name and at ordinal 1.*\n6 passed, 0 failed\n"
  ./$<TARGET_FILE_NAME:Corvantile>)
set(broken ./tests/broken_modules/broken)
corvantile_check_win32(check_win32_margin
  "FAIL bounds: render changed column 1 of row 1 from 0x" --expect corvantile ${broken}-margin.dll)
corvantile_check_win32(check_win32_overrun
  "FAIL bounds: crashed with exception 0xc0000005 \\(access violation\\): write at 0x[0-9a-f]+, in the guard page above the frame \\(case: 1x1 pitch 1 block zero; seed 17\\)"
  --expect corvantile ${broken}-overrun.dll)
corvantile_check_win32(check_win32_alloc
  "FAIL realtime: render made 2 calls a real-time thread must not make: malloc 1 \\(heap\\), free 1 \\(heap\\)"
  --expect corvantile ${broken}-alloc.dll)
corvantile_check_win32(check_win32_crash
  "FAIL bounds: crashed with exception 0xc0000005 \\(access violation\\): write at 0x0, a null pointer"
  --expect corvantile ${broken}-crash.dll)
corvantile_check_win32(check_win32_hang
  "FAIL bounds: timed out after 6 s" --expect corvantile --timeout 6 ${broken}-hang.dll)
corvantile_check_win32(check_win32_zero
  "FAIL bounds: render returned 0, expected 1" --expect corvantile ${broken}-zero.dll)
corvantile_check_win32(check_win32_record
  "FAIL record: request_mask is 5, expected 7" --expect corvantile ${broken}-record.dll)
corvantile_check_win32(check_win32_leak
  "FAIL load-unload: resident memory grew by" --expect corvantile ${broken}-leak.dll)
corvantile_check_win32(check_win32_noentry
  "^corvantile-host check: .*broken-noentry.dll is not a module: it does not export QueryModule\n$"
  ${broken}-noentry.dll)

# The checks of the Windows build (included by tests/CMakeLists.txt when WIN32; mingw has no
# GoogleTest here). The module's file is read with objdump; win32_loader_check loads it under
# Wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) and, for x87, digests and cycles, compares
# its frames with the native module's digests named at test time by CORVANTILE_NATIVE_DIGESTS
# (with_reference.cmake; scripts/test.d/20-win32.sh makes them and sets it).
add_executable(win32_loader_check
  ${PROJECT_SOURCE_DIR}/tests/win32/win32_loader_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_digest.cpp)
target_link_libraries(win32_loader_check PRIVATE corvantile_loader corvantile_testkit)
set_target_properties(win32_loader_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(win32_loader_check Corvantile)

# The module's size budget: 16 KiB, what the plain, AVX2 and AVX-512 copies of the drawing fit in
# (cmake/win32-module.cmake).
# Each copy of the drawing loops the DLL carries, as compiled for it, against the rules: the
# module's objects linked into a program of their own (the DLL itself picks one copy).
add_executable(win32_copies_check
  ${PROJECT_SOURCE_DIR}/tests/win32/win32_copies_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/trace_battery.cpp)
target_link_libraries(win32_copies_check PRIVATE corvantile_core corvantile_testkit)
set_target_properties(win32_copies_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_test(NAME win32_module_pe
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:Corvantile>
          -DMAX_BYTES=16384 -P ${CMAKE_CURRENT_LIST_DIR}/check_pe_module.cmake)

add_test(NAME win32_wide_copies_compare_in_vectors
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DOBJECTS=$<TARGET_OBJECTS:corvantile_objects>"
          -P ${CMAKE_CURRENT_LIST_DIR}/../module/check_wide_copies.cmake)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Visible as a failing test rather than as checks that quietly never ran.
  add_test(NAME win32_wine_missing
    COMMAND ${CMAKE_COMMAND} -E echo "wine is not installed: apt-get install wine wine32:i386")
  set_tests_properties(win32_wine_missing PROPERTIES WILL_FAIL ON)
  return()
endif()

# A Wine prefix of the build's own, created once by the fixture below; no display is needed.
set(CORVANTILE_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")
find_program(CORVANTILE_WINEBOOT NAMES wineboot REQUIRED)
add_test(NAME win32_wine_prefix
  COMMAND ${CMAKE_COMMAND} -DWINEBOOT=${CORVANTILE_WINEBOOT}
          -DPREFIX=${CMAKE_BINARY_DIR}/wine-prefix -P ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.cmake)
set_tests_properties(win32_wine_prefix PROPERTIES
  ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_SETUP corvantile_wine_prefix)

# A copy this processor cannot run shows as skipped, with the reason in the test's output.
foreach(copy plain avx2 avx512)
  add_test(NAME win32_copy_${copy} COMMAND win32_copies_check ${copy} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(win32_copy_${copy} PROPERTIES
    ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# Relative paths from the build directory: Wine maps it to a drive, whichever that is.
foreach(check image ordinal record x87 digests cycles)
  if(check MATCHES "^(x87|digests|cycles)$")
    add_test(NAME win32_${check}
      COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
              -DPROGRAM=$<TARGET_FILE:win32_loader_check> -DMODULE=./$<TARGET_FILE_NAME:Corvantile>
              -DCHECK=${check} -DWORKDIR=${CMAKE_BINARY_DIR}
              -P ${CMAKE_CURRENT_LIST_DIR}/with_reference.cmake)
  else()
    add_test(NAME win32_${check}
      COMMAND win32_loader_check ./$<TARGET_FILE_NAME:Corvantile> ${check}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  set_tests_properties(win32_${check} PROPERTIES
    ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
    TIMEOUT 300)
endforeach()

# The checks of the Windows build (included by tests/CMakeLists.txt when WIN32; mingw has no
# GoogleTest here). The module's file is read with objdump; win32_loader_check loads it under
# Wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) and compares its frames with the native
# module's digests, CORVANTILE_NATIVE_DIGESTS (build/native/frame-digests.txt in the win32
# preset, written by the native test frame_digests_native or by scripts/test.d/20-win32.sh).
set(CORVANTILE_NATIVE_DIGESTS "" CACHE FILEPATH
  "Frame digests of the native module (frame_digests MODULE -o FILE): the Windows frames' reference")

add_executable(win32_loader_check
  ${PROJECT_SOURCE_DIR}/tests/win32_loader_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/frame_digest.cpp)
target_link_libraries(win32_loader_check PRIVATE corvantile_loader corvantile_testkit)
set_target_properties(win32_loader_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(win32_loader_check Corvantile)

add_test(NAME win32_module_pe
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:Corvantile>
          -P ${CMAKE_CURRENT_LIST_DIR}/check_pe_module.cmake)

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

set(reference_args "")
if(CORVANTILE_NATIVE_DIGESTS)
  file(RELATIVE_PATH reference ${CMAKE_BINARY_DIR} ${CORVANTILE_NATIVE_DIGESTS})
  set(reference_args --reference ${reference})
endif()
# Relative paths from the build directory: Wine maps it to a drive, whichever that is.
foreach(check image ordinal record aux x87 digests cycles)
  set(args "")
  if(check MATCHES "^(x87|digests|cycles)$")
    set(args ${reference_args})
  endif()
  add_test(NAME win32_${check}
    COMMAND win32_loader_check ${args} ./$<TARGET_FILE_NAME:Corvantile> ${check}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(win32_${check} PROPERTIES
    ENVIRONMENT "${CORVANTILE_WINE_ENVIRONMENT}" FIXTURES_REQUIRED corvantile_wine_prefix
    TIMEOUT 300)
endforeach()

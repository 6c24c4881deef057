# Runs one check of win32_loader_check under the emulator, with the native module's frame digests
# as its reference when the test run names them: CORVANTILE_NATIVE_DIGESTS in the environment at
# test time (scripts/test.d/20-win32.sh makes them first). No build reads another's output.
#   cmake -DEMULATOR=wine -DPROGRAM=... -DMODULE=./Corvantile.svp -DCHECK=digests -DWORKDIR=...
set(args "")
if(NOT "$ENV{CORVANTILE_NATIVE_DIGESTS}" STREQUAL "")
  if(NOT EXISTS "$ENV{CORVANTILE_NATIVE_DIGESTS}")
    message(FATAL_ERROR "CORVANTILE_NATIVE_DIGESTS names $ENV{CORVANTILE_NATIVE_DIGESTS}, which does not exist")
  endif()
  # Relative to the build directory: Wine maps it to a drive, whichever that is.
  file(RELATIVE_PATH reference ${WORKDIR} $ENV{CORVANTILE_NATIVE_DIGESTS})
  set(args --reference ${reference})
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args} ${MODULE} ${CHECK}
  WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "win32_loader_check ${CHECK}: exit status ${status}")
endif()

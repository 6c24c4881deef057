# cmake -P: the manual page from the program's own --help, with each subcommand's --help as a
# section of its own, gzipped without a name or a time stamp (the same bytes on every build).
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
string(REGEX MATCH "commands:\n(  [a-z][^\n]*\n)+" listing "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${listing}")

get_filename_component(dir ${OUTPUT} DIRECTORY)
set(include ${dir}/corvantile-host.h2m)
file(READ ${INCLUDE} text)
string(APPEND text "\n[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${name} --help failed")
  endif()
  # Lines starting with a dot or a quote would be read as roff requests.
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
  string(APPEND text ".SS \"corvantile-host ${name}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${include} "${text}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
    "--name=run and validate Corvantile visualisation modules" --include=${include}
    --output=${dir}/corvantile-host.1 ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
execute_process(COMMAND ${GZIP} -n -9 -f ${dir}/corvantile-host.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()

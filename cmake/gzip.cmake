# cmake -P: INPUT gzipped to OUTPUT without a name or a time stamp, so every build gives the
# same bytes.
execute_process(COMMAND ${GZIP} -n -9 -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${INPUT} failed")
endif()

# The module's dynamic symbol table must define QueryModule and nothing else.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(STRIP "${symbols}" symbols)
string(REGEX REPLACE "[^\n]* ([^ \n]+)" "\\1" names "${symbols}")
if(NOT names STREQUAL "QueryModule")
  message(FATAL_ERROR "defined dynamic symbols other than QueryModule:\n${symbols}")
endif()
message(STATUS "exports: ${names}")

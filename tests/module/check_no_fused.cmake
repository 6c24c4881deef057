# The module's code holds no fused multiply-add, in any copy of the drawing loops: one would
# round once where the drawing rules round twice (every build has -ffp-contract=off, and no
# copy is built with FMA enabled).
# Usage: cmake -DOBJDUMP=... -DMODULE=... -P check_no_fused.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
  OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${MODULE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../support/instruction_patterns.cmake)
string(REGEX MATCHALL "${CORVANTILE_FUSED_PATTERN}" fused "${code}")
if(fused)
  list(REMOVE_DUPLICATES fused)
  string(REGEX REPLACE "[\t \n]" "" fused "${fused}")
  list(JOIN fused " " fused)
  message(FATAL_ERROR "${MODULE}: fused multiply-add instructions: ${fused}")
endif()
string(REGEX MATCHALL "\n[ \t]*[0-9a-f]+:\t[^\n]*" instructions "${code}")
list(LENGTH instructions count)
message(STATUS "${MODULE}: ${count} instructions, none fused")

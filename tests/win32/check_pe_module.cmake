# The Windows module's file as a player's loader reads it (i686-w64-mingw32-objdump): a PE32
# i386 DLL named "Corvantile.svp" in its export directory, exporting QueryModule alone at
# ordinal 1, importing from KERNEL32.dll and msvcrt.dll at most, without a TLS directory
# (no callbacks), stripped, and without a single x87 arithmetic or conversion instruction.
# Usage: cmake -DOBJDUMP=... -DMODULE=... -P check_pe_module.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()

set(problems "")
function(expect regex what)
  if(NOT headers MATCHES "${regex}")
    set(problems ${problems} "${what}" PARENT_SCOPE)
  endif()
endfunction()

expect("file format pei-i386" "not a PE32 i386 image")
expect("\n\tDLL\n" "not marked as a DLL")
expect("\n\tsymbols stripped\n" "not stripped")
expect("\nEntry 9 00000000 00000000 Thread Storage Directory" "has a TLS directory")
expect("\nName[ \t]+[0-9a-f]+ Corvantile\\.svp\n" "the export directory does not name \"Corvantile.svp\"")
expect("\nOrdinal Base[ \t]+1\n" "the ordinal base is not 1")
expect("\n\tExport Address Table[ \t]+00000001\n" "not exactly one exported function")
expect("\n\t\\[Name Pointer/Ordinal\\] Table[ \t]+00000001\n" "not exactly one exported name")
expect("\n\t\\[   0\\] \\+base\\[   1\\] [0-9a-f]+ Export RVA\n" "the export is not at ordinal 1")
expect("\\[Ordinal/Name Pointer\\] Table\n\t\\[   0\\] QueryModule\n" "the one name is not QueryModule")

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(dlls "")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    list(APPEND problems "imports from ${dll}")
  endif()
  list(APPEND dlls "${dll}")
endforeach()

# The arithmetic is SSE2: x87 arithmetic would follow whatever precision the host left set.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
  OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${MODULE}")
endif()
string(REGEX MATCHALL
  "\t(f(i?(add|sub|subr|mul|div|divr)p?|sqrt|prem1?|rndint|scale|sin|cos|sincos|ptan|patan|2xm1|yl2xp?1?|istp?|isttp|ild)[lsqt]?)[ \n]"
  x87 "${code}")
if(x87)
  list(REMOVE_DUPLICATES x87)
  string(REGEX REPLACE "[\t \n]" "" x87 "${x87}")
  list(JOIN x87 " " x87)
  list(APPEND problems "x87 instructions: ${x87}")
endif()

file(SIZE ${MODULE} size)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}\n\n${headers}")
endif()
if(NOT dlls)
  set(dlls "none")
endif()
list(JOIN dlls " " dlls)
message(STATUS "${MODULE}: ${size} bytes, QueryModule @1, imports: ${dlls}")

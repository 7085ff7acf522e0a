# Fails when a DOS program has a string instruction that goes through ES
# (movs, stos, scas, cmps, ins) in a function not known to load ES itself.
# Compiled code makes no assumption about ES, so only hand-written routines
# that set it may use them. Run by dos_add_program after each link:
#   cmake -DELF=<elf> -DOBJDUMP=<objdump> -DALLOWED=<fn>,... -P dos-string-ops.cmake

cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
execute_process(COMMAND "${OBJDUMP}" -d -m i8086 --no-show-raw-insn "${ELF}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot disassemble ${ELF}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(function "")
set(offenders "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
        set(function "${CMAKE_MATCH_1}")
    elseif(line MATCHES "\t(rep[nez]* )?(movs|stos|scas|cmps|ins)[bwl]? ")
        if(NOT function IN_LIST ALLOWED AND NOT function IN_LIST offenders)
            list(APPEND offenders "${function}")
        endif()
    endif()
endforeach()

if(offenders)
    get_filename_component(name "${ELF}" NAME)
    list(JOIN offenders ", " offenders)
    message(FATAL_ERROR "${name}: string instructions through ES in ${offenders}; "
            "compiled code must not rely on ES (use memcpy/memset, or load ES and "
            "allow the routine in dos_add_program)")
endif()

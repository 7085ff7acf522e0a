# Reports the size of a .COM program and fails when it leaves less than the
# reserved stack in its segment. Run by dos_add_program after each link:
#   cmake -DELF=<elf> -DCOM=<com> -DNM=<nm> -DSTACK=<bytes> -P dos-size.cmake

execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

foreach(sym __image_end __bss_start __bss_end)
    if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${sym}\n")
        message(FATAL_ERROR "${ELF} has no symbol ${sym}: not linked with com.ld?")
    endif()
    math(EXPR ${sym} "0x${CMAKE_MATCH_1}")
endforeach()

file(SIZE "${COM}" file_bytes)
math(EXPR expected "${__image_end} - 0x100")
if(NOT file_bytes EQUAL expected)
    message(FATAL_ERROR "${COM}: ${file_bytes} bytes, but the image ends at ${__image_end}")
endif()

math(EXPR bss "${__bss_end} - ${__bss_start}")
math(EXPR stack "0x10000 - ${__bss_end}")
get_filename_component(name "${COM}" NAME)
message(STATUS "${name}: ${file_bytes} bytes of code and data, ${bss} of bss, ${stack} left for the stack (${STACK} reserved)")
if(stack LESS STACK)
    message(FATAL_ERROR "${name} does not fit in 64 KiB: ${stack} bytes left for a stack of ${STACK}")
endif()

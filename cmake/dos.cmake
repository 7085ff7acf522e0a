# dos_add_program(<name> SOURCES <file>... [LIBRARIES <target>...] [STACK <bytes>]
#                 [ES_ROUTINES <function>...] [EXCLUDE_FROM_ALL])
#
# Builds <NAME>.COM (upper case, an 8.3 name) in the current binary folder
# from the sources, the libraries and the start-up code (target pc_dos_crt),
# prints its size and fails the build when code, data, bss and STACK bytes
# of stack (default 4096) do not fit in the program's one segment. The ELF
# image <name>.elf and a map <name>.map stay beside it for debugging.
# The target's property DOS_COM holds the full path of the .COM file.
#
# The link also fails when a string instruction through ES is found outside
# the runtime's memory functions, the start-up code, the port's stack
# preparation and stack check, and the program's own ES_ROUTINES, which must
# load ES themselves (cmake/dos-string-ops.cmake).


function(dos_add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "STACK" "SOURCES;LIBRARIES;ES_ROUTINES")
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "dos_add_program(${name}): no SOURCES")
    endif()
    if(NOT name MATCHES "^[A-Za-z0-9_]+$" OR name MATCHES "^.........")
        message(FATAL_ERROR "dos_add_program(${name}): a DOS name has at most 8 letters or digits")
    endif()
    set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    set(es_routines _start DosCpuChecked memcpy memmove memset memcmp OSTaskStkInit_FPE_x86 OSStkCheck ${arg_ES_ROUTINES})
    list(JOIN es_routines "," es_routines)
    if(NOT arg_STACK)
        set(arg_STACK 4096)
    endif()
    string(TOUPPER "${name}" upper)
    set(com "${CMAKE_CURRENT_BINARY_DIR}/${upper}.COM")
    set(script "${dir}/../platforms/dos/com.ld")
    get_filename_component(script "${script}" ABSOLUTE)

    if(arg_EXCLUDE_FROM_ALL)
        set(exclude EXCLUDE_FROM_ALL)
    endif()
    add_executable(${name} ${exclude} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE pc_dos_crt ${arg_LIBRARIES})
    target_link_options(${name} PRIVATE
        "-Wl,-T,${script}"
        "-Wl,--defsym=__stack_reserve=${arg_STACK}"
        "-Wl,-Map,$<TARGET_FILE_DIR:${name}>/${name}.map"
        "-Wl,--orphan-handling=error")
    set_target_properties(${name} PROPERTIES LINK_DEPENDS "${script}" DOS_COM "${com}")
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND "${CMAKE_OBJCOPY}" -O binary "$<TARGET_FILE:${name}>" "${com}"
        COMMAND "${CMAKE_COMMAND}" "-DELF=$<TARGET_FILE:${name}>" "-DCOM=${com}"
                "-DNM=${CMAKE_NM}" "-DSTACK=${arg_STACK}"
                -P "${dir}/dos-size.cmake"
        COMMAND "${CMAKE_COMMAND}" "-DELF=$<TARGET_FILE:${name}>" "-DOBJDUMP=${CMAKE_OBJDUMP}"
                "-DALLOWED=${es_routines}"
                -P "${dir}/dos-string-ops.cmake"
        BYPRODUCTS "${com}"
        VERBATIM)
endfunction()

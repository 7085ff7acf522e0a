# The build interface for applications: a program made from an
# application's sources and its configuration, with the kernel, the port,
# the PC services and the hooks compiled at that configuration.
#
#   add_host_application(<name> SOURCES <file>... [CONFIG <folder>]
#                        [OUTPUT_NAME <file name>] [OWN_HOOKS])
#
#       The host build: the program on the simulated PC in real time, with
#       the terminal as its screen and keyboard (platforms/host/host_main.cpp). Its
#       main is renamed so that the host's entry runs it. Its symbols are
#       exported, so that a trace names its tasks by their functions.
#
#   add_dos_application(<name> SOURCES <file>... [CONFIG <folder>]
#                       [STACK <bytes>] [ES_ROUTINES <function>...]
#                       [OWN_HOOKS] [EXCLUDE_FROM_ALL])
#
#       The dos build (cmake/dos-toolchain.cmake): <NAME>.COM, made by
#       dos_add_program (cmake/dos.cmake), which says what STACK and
#       ES_ROUTINES do and fails the build when the program does not fit.
#
#   add_board_application(<name> SOURCES <file>... [CONFIG <folder>]
#                         [OWN_HOOKS] [EXCLUDE_FROM_ALL])
#
#       The board build (cmake/board-toolchain.cmake): <name>.elf for
#       QEMU's mps2-an385, the PC services on the board's devices, the
#       screen drawn on UART0 (scripts/board-run.sh runs it). Its main's
#       return value is the program's exit status.
#
# CONFIG is the folder that holds the application's os_cfg.hpp, a copy of
# kernel/config/os_cfg.hpp with its own values; relative to the calling
# list's folder. Without it, the build's own configuration: the folder in
# the cache variable OS_CONFIG_DIR, kernel/config (the specified sizes)
# unless set. Without OWN_HOOKS the program links ports/hooks.cpp: hooks
# that do nothing (the idle hook lets the CPU wait), each weak, so that a
# hook the application defines itself replaces the port's. OWN_HOOKS
# leaves that file out: the application's sources then define all of them.
#
# The libraries of each configuration are made once per build, at the first
# program that names it. Those of OS_CONFIG_DIR keep plain names for the
# project's own programs and tests (os_build_libraries): host_headers,
# kernel, host_port, trace, hooks, sim_pc and pc on the host; os_cpu_real,
# pc_dos, os_port_real, kernel_real, pc_real and hooks_real in the dos build;
# board_headers, kernel_board, os_port_board, pc_board and hooks_board in the
# board build.
#
# A build of one's own without CMake does the same by hand: the kernel's
# sources and the port's compiled with the application's folder on the
# include path, or kernel/config for the specified sizes, and on the host
# every source with -fstack-clash-protection (docs/guide.md).
#
# An application's own project includes this file after its project()
# line, and is configured once for each build: as it is for the host, and
# with --toolchain cmake/dos-toolchain.cmake for DOS (docs/guide.md).

include_guard(GLOBAL)

get_filename_component(OS_KERNEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The ports' switch routines and the DOS start-up code are assembly.
get_property(_os_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT ASM IN_LIST _os_languages)
    enable_language(ASM)
endif()

# The dos build's start-up code and dos_add_program, once per build tree.
if(DOS_BUILD AND NOT TARGET pc_dos_crt)
    add_subdirectory(${OS_KERNEL_ROOT}/platforms/dos ${CMAKE_BINARY_DIR}/platforms/dos)
endif()

set(OS_CONFIG_DIR "${OS_KERNEL_ROOT}/kernel/config" CACHE PATH
    "The folder of the os_cfg.hpp that the build's own programs and tests are compiled with")
get_filename_component(OS_CONFIG_DIR "${OS_CONFIG_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
# The tests that depend on the specified sizes run only at them.
if(OS_CONFIG_DIR STREQUAL "${OS_KERNEL_ROOT}/kernel/config")
    set(OS_SPECIFIED_SIZES TRUE)
else()
    set(OS_SPECIFIED_SIZES FALSE)
endif()

# The kernel's sources, the same files in every build.
set(KERNEL_SOURCES
    kernel/os_core.cpp
    kernel/os_time.cpp
    kernel/os_task.cpp
    kernel/os_sem.cpp
    kernel/os_mutex.cpp
    kernel/os_mbox.cpp
    kernel/os_q.cpp
    kernel/os_flag.cpp
    kernel/os_mem.cpp)
list(TRANSFORM KERNEL_SOURCES PREPEND ${OS_KERNEL_ROOT}/)

# The host processor port, for the host build and the fuzzer alike.
set(HOST_PORT_SOURCES
    ports/host/os_cpu_c.cpp
    ports/host/stack_guard.cpp
    ports/host/switch_x86_64.S
    ports/static_init.cpp)
list(TRANSFORM HOST_PORT_SOURCES PREPEND ${OS_KERNEL_ROOT}/)

# The Cortex-M3 port and the board under it. Folders in variables, so that
# a move of either is one line here.
set(BOARD_PORT_DIR ${OS_KERNEL_ROOT}/ports/cortex-m3)
set(BOARD_PLATFORM_DIR ${OS_KERNEL_ROOT}/platforms/mps2-an385)
set(BOARD_PORT_SOURCES ${BOARD_PORT_DIR}/os_cpu_a.S ${BOARD_PORT_DIR}/os_cpu_c.cpp
    ${OS_KERNEL_ROOT}/ports/static_init.cpp)
# The board's platform, with the formatting of the platforms that have no C
# library of their own (platforms/format.cpp), which is plain C++.
set(BOARD_PLATFORM_SOURCES
    ${BOARD_PLATFORM_DIR}/startup.cpp
    ${BOARD_PLATFORM_DIR}/platform.cpp
    ${OS_KERNEL_ROOT}/platforms/format.cpp)

# The scheduling recorder that the host port's trace points write to, and
# its exporters.
set(TRACE_SOURCES
    trace/trace.cpp
    trace/trace_export.cpp)
list(TRANSFORM TRACE_SOURCES PREPEND ${OS_KERNEL_ROOT}/)

# The PC services, written once against pc/platform.hpp.
set(PC_SOURCES
    pc/pc_disp.cpp
    pc/pc_dos.cpp
    pc/pc_elapsed.cpp
    pc/pc_print.cpp)
list(TRANSFORM PC_SOURCES PREPEND ${OS_KERNEL_ROOT}/)

# ---------------------------------------------------------------------------
# The libraries of one configuration

# The host build's: what kernel code includes (the configuration, the public
# header, the host port's inline half, the platform interface with its host
# vector type: _os_host_headers, alone for code that compiles the kernel's
# sources itself, as the benchmarks do), the kernel, the port with the
# recorder its trace points write to, the hooks, the simulated PC and the PC
# services.
function(_os_host_headers config suffix)
    set(root ${OS_KERNEL_ROOT})
    add_library(host_headers${suffix} INTERFACE)
    target_include_directories(host_headers${suffix} INTERFACE
        ${config} ${root}/kernel/include ${root}/ports/host ${root}/ports ${root}/pc
        ${root}/platforms/host)
    # Frames larger than a page touch each page on their way down, so that a
    # task's runaway recursion meets the guard below its stack instead of
    # stepping over it into a neighbour's (GCC leaves this off by default).
    target_compile_options(host_headers${suffix} INTERFACE ${PROJECT_WARNINGS}
        )
    target_compile_features(host_headers${suffix} INTERFACE cxx_std_20)
endfunction()

function(_os_host_libraries config suffix)
    set(root ${OS_KERNEL_ROOT})
    _os_host_headers(${config} "${suffix}")

    add_library(kernel${suffix} OBJECT ${KERNEL_SOURCES})
    target_link_libraries(kernel${suffix} PUBLIC host_headers${suffix})

    # Every program that links the port links the recorder too: an object
    # library's objects reach only the targets that name it.
    add_library(host_port${suffix} OBJECT ${HOST_PORT_SOURCES})
    target_link_libraries(host_port${suffix} PUBLIC host_headers${suffix} trace${suffix})

    add_library(trace${suffix} OBJECT ${TRACE_SOURCES})
    target_include_directories(trace${suffix} PUBLIC ${root}/trace)
    target_link_libraries(trace${suffix} PUBLIC host_headers${suffix} ${CMAKE_DL_LIBS})

    add_library(hooks${suffix} OBJECT ${root}/ports/hooks.cpp)
    target_include_directories(hooks${suffix} PUBLIC ${root}/ports)
    target_link_libraries(hooks${suffix} PUBLIC host_headers${suffix})

    add_library(sim_pc${suffix} OBJECT ${root}/platforms/host/sim_pc.cpp)
    target_link_libraries(sim_pc${suffix} PUBLIC host_headers${suffix})

    add_library(pc${suffix} OBJECT ${PC_SOURCES})
    target_link_libraries(pc${suffix} PUBLIC host_headers${suffix})
endfunction()

# The dos build's: what kernel code includes (the configuration, the public
# header, the real-mode port's <os_cpu.hpp>), the DOS platform, the port
# (the switch routines, the tick handler and the stack frames; its stop of
# the program reaches the PC through pc_dos), and the kernel, the PC
# services and the hooks as real-mode code, linked as objects into each
# program (the kernel and the port call each other).
function(_os_dos_libraries config suffix)
    set(root ${OS_KERNEL_ROOT})
    add_library(os_cpu_real${suffix} INTERFACE)
    target_include_directories(os_cpu_real${suffix} INTERFACE
        ${config} ${root}/ports/x86-real ${root}/kernel/include)

    add_library(pc_dos${suffix} STATIC ${root}/platforms/dos/platform.cpp
                ${root}/platforms/format.cpp)
    target_include_directories(pc_dos${suffix} PUBLIC
        ${root}/platforms/dos ${root}/pc ${root}/kernel/include)
    target_compile_features(pc_dos${suffix} PUBLIC cxx_std_20)
    target_link_libraries(pc_dos${suffix} PUBLIC os_cpu_real${suffix})

    add_library(os_port_real${suffix} OBJECT
        ${root}/ports/x86-real/os_cpu_a.S ${root}/ports/x86-real/os_cpu_c.cpp
        ${root}/ports/static_init.cpp)
    target_include_directories(os_port_real${suffix} PRIVATE ${root}/ports)
    target_link_libraries(os_port_real${suffix} PUBLIC os_cpu_real${suffix} pc_dos${suffix})
    target_compile_features(os_port_real${suffix} PUBLIC cxx_std_20)
    target_compile_options(os_port_real${suffix} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>)

    add_library(kernel_real${suffix} OBJECT ${KERNEL_SOURCES})
    target_link_libraries(kernel_real${suffix} PUBLIC os_cpu_real${suffix})
    target_compile_features(kernel_real${suffix} PUBLIC cxx_std_20)
    target_compile_options(kernel_real${suffix} PRIVATE ${PROJECT_WARNINGS})

    add_library(pc_real${suffix} OBJECT ${PC_SOURCES})
    target_link_libraries(pc_real${suffix} PUBLIC pc_dos${suffix})
    target_compile_options(pc_real${suffix} PRIVATE ${PROJECT_WARNINGS})

    add_library(hooks_real${suffix} OBJECT ${root}/ports/hooks.cpp)
    target_link_libraries(hooks_real${suffix} PUBLIC pc_dos${suffix})
    target_compile_options(hooks_real${suffix} PRIVATE ${PROJECT_WARNINGS})
endfunction()

# The board build's: what kernel code includes (the configuration, the
# public header, the Cortex-M3 port's <os_cpu.hpp>, the platform interface
# and the board's PC_VECT), the kernel, the port, the PC services with the
# board's platform under them, and the hooks.
function(_os_board_libraries config suffix)
    set(root ${OS_KERNEL_ROOT})
    add_library(board_headers${suffix} INTERFACE)
    target_include_directories(board_headers${suffix} INTERFACE
        ${config} ${root}/kernel/include ${BOARD_PORT_DIR} ${root}/pc ${BOARD_PLATFORM_DIR})
    target_compile_features(board_headers${suffix} INTERFACE cxx_std_20)
    target_compile_options(board_headers${suffix} INTERFACE
        $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>)

    add_library(kernel_board${suffix} OBJECT ${KERNEL_SOURCES})
    target_link_libraries(kernel_board${suffix} PUBLIC board_headers${suffix})

    add_library(os_port_board${suffix} OBJECT ${BOARD_PORT_SOURCES})
    target_include_directories(os_port_board${suffix} PRIVATE ${root}/ports)
    target_link_libraries(os_port_board${suffix} PUBLIC board_headers${suffix})

    add_library(pc_board${suffix} OBJECT ${PC_SOURCES} ${BOARD_PLATFORM_SOURCES})
    target_link_libraries(pc_board${suffix} PUBLIC board_headers${suffix})

    add_library(hooks_board${suffix} OBJECT ${root}/ports/hooks.cpp)
    target_include_directories(hooks_board${suffix} PUBLIC ${root}/ports)
    target_link_libraries(hooks_board${suffix} PUBLIC board_headers${suffix})
endfunction()

# The suffix of the libraries of `build` (host, dos or board) at the configuration
# in `config` (OS_CONFIG_DIR when empty), made now if the build has none yet.
function(_os_libraries_for build config out)
    if(NOT config)
        set(config ${OS_CONFIG_DIR})
    endif()
    get_filename_component(config "${config}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${config}/os_cfg.hpp")
        message(FATAL_ERROR "no os_cfg.hpp in the configuration folder ${config} "
                "(kernel/config/os_cfg.hpp is the one to copy)")
    endif()
    string(MD5 id "${config}")
    get_property(known GLOBAL PROPERTY OS_${build}_LIBRARIES_${id} SET)
    if(NOT known)
        file(RELATIVE_PATH key "${CMAKE_SOURCE_DIR}" "${config}")
        if(key MATCHES "^\\.\\.")
            string(MD5 key "${config}")
        endif()
        string(MAKE_C_IDENTIFIER "_cfg_${key}" suffix)
        cmake_language(CALL _os_${build}_libraries "${config}" "${suffix}")
        set_property(GLOBAL PROPERTY OS_${build}_LIBRARIES_${id} "${suffix}")
    endif()
    get_property(suffix GLOBAL PROPERTY OS_${build}_LIBRARIES_${id})
    set(${out} "${suffix}" PARENT_SCOPE)
endfunction()

# os_build_libraries(host|dos|board): the libraries at the build's configuration,
# OS_CONFIG_DIR, under their plain names.
function(os_build_libraries build)
    string(MD5 id "${OS_CONFIG_DIR}")
    get_property(known GLOBAL PROPERTY OS_${build}_LIBRARIES_${id} SET)
    if(known)
        message(FATAL_ERROR "os_build_libraries(${build}): made already")
    endif()
    cmake_language(CALL _os_${build}_libraries "${OS_CONFIG_DIR}" "")
    set_property(GLOBAL PROPERTY OS_${build}_LIBRARIES_${id} "")
endfunction()

# ---------------------------------------------------------------------------
# The programs

function(add_host_application name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_HOOKS" "CONFIG;OUTPUT_NAME" "SOURCES")
    if(DOS_BUILD OR BOARD_BUILD)
        message(FATAL_ERROR "add_host_application(${name}): the dos and board builds make "
                "their own programs (add_dos_application, add_board_application)")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "add_host_application(${name}): no SOURCES")
    endif()
    if(NOT arg_OUTPUT_NAME)
        set(arg_OUTPUT_NAME ${name})
    endif()
    _os_libraries_for(host "${arg_CONFIG}" s)
    set(root ${OS_KERNEL_ROOT})

    add_library(${name}_program OBJECT ${arg_SOURCES})
    target_compile_definitions(${name}_program PRIVATE main=PcProgramMain)
    target_link_libraries(${name}_program PUBLIC host_headers${s})

    set(CURSES_NEED_WIDE TRUE)
    find_package(Curses REQUIRED)
    add_executable(${name} ${root}/platforms/host/terminal.cpp ${root}/platforms/host/host_main.cpp)
    target_compile_definitions(${name} PRIVATE HOST_PROGRAM_NAME="${arg_OUTPUT_NAME}")
    target_include_directories(${name} PRIVATE ${CURSES_INCLUDE_DIRS})
    set(hooks hooks${s})
    if(arg_OWN_HOOKS)
        set(hooks)
    endif()
    target_link_libraries(${name} PRIVATE kernel${s} host_port${s} trace${s} ${hooks} sim_pc${s}
        pc${s} ${name}_program ${CURSES_LIBRARIES})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME} ENABLE_EXPORTS ON)
endfunction()

function(add_dos_application name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_HOOKS;EXCLUDE_FROM_ALL" "CONFIG;STACK"
                          "SOURCES;ES_ROUTINES")
    if(NOT DOS_BUILD)
        message(FATAL_ERROR "add_dos_application(${name}): DOS programs need the dos build "
                "(cmake --preset dos, or cmake/dos-toolchain.cmake)")
    endif()
    _os_libraries_for(dos "${arg_CONFIG}" s)
    set(hooks hooks_real${s})
    if(arg_OWN_HOOKS)
        set(hooks)
    endif()
    set(pass SOURCES ${arg_SOURCES}
        LIBRARIES kernel_real${s} os_port_real${s} ${hooks} pc_real${s} pc_dos${s})
    if(arg_STACK)
        list(APPEND pass STACK ${arg_STACK})
    endif()
    if(arg_ES_ROUTINES)
        list(APPEND pass ES_ROUTINES ${arg_ES_ROUTINES})
    endif()
    if(arg_EXCLUDE_FROM_ALL)
        list(APPEND pass EXCLUDE_FROM_ALL)
    endif()
    dos_add_program(${name} ${pass})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>)
endfunction()

function(add_board_application name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_HOOKS;EXCLUDE_FROM_ALL" "CONFIG" "SOURCES")
    if(NOT BOARD_BUILD)
        message(FATAL_ERROR "add_board_application(${name}): board programs need the board "
                "build (cmake --preset board, or cmake/board-toolchain.cmake)")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "add_board_application(${name}): no SOURCES")
    endif()
    _os_libraries_for(board "${arg_CONFIG}" s)
    set(hooks hooks_board${s})
    if(arg_OWN_HOOKS)
        set(hooks)
    endif()
    set(exclude)
    if(arg_EXCLUDE_FROM_ALL)
        set(exclude EXCLUDE_FROM_ALL)
    endif()
    add_executable(${name} ${exclude} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE kernel_board${s} os_port_board${s} ${hooks}
        pc_board${s} board_headers${s})
    target_link_options(${name} PRIVATE -T ${BOARD_PLATFORM_DIR}/board.ld
        -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${BOARD_PLATFORM_DIR}/board.ld)
endfunction()

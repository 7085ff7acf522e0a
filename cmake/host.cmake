# The host build: the kernel on the host port and the simulated PC.

option(HOST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(HOST_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Position-dependent executables: every table lookup of the kernel's (the
# ready list's, the priority table's, the port's contexts) then addresses the
# table directly instead of first computing its address.
add_compile_options(-fno-pie)
add_link_options(-no-pie)

set(SRC ${CMAKE_SOURCE_DIR})

# What kernel code includes: the public header, the host port's inline half,
# and the platform interface with its host vector type.
add_library(host_headers INTERFACE)
target_include_directories(host_headers INTERFACE
    ${SRC}/kernel/include ${SRC}/ports/host ${SRC}/pc ${SRC}/pc/host)
target_compile_options(host_headers INTERFACE ${PROJECT_WARNINGS})

add_library(kernel OBJECT ${KERNEL_SOURCES})
target_link_libraries(kernel PUBLIC host_headers)

# The port, with its trace points, and the scheduling recorder they write to
# with its exporters. Every program that links the port links the recorder
# too: an object library's objects reach only the targets that name it.
add_library(host_port OBJECT ${HOST_PORT_SOURCES})
target_link_libraries(host_port PUBLIC host_headers trace)

add_library(trace OBJECT ${TRACE_SOURCES})
target_include_directories(trace PUBLIC ${SRC}/trace)
target_link_libraries(trace PUBLIC host_headers ${CMAKE_DL_LIBS})

add_library(hooks OBJECT ports/hooks.cpp)
target_include_directories(hooks PUBLIC ${SRC}/ports)
target_link_libraries(hooks PUBLIC host_headers)

add_library(sim_pc OBJECT pc/host/sim_pc.cpp)
target_link_libraries(sim_pc PUBLIC host_headers)

# The sources every build shares must also build as real-mode code: compile
# them that way now. add_real_mode_objects(sources headers flags...): the
# files, the headers they depend on, and flags of their own.
set(REAL_MODE_FLAGS -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -std=c++20 -Os ${PROJECT_WARNINGS}
    -I${SRC}/kernel/include -I${SRC}/ports/x86-real)
set(REAL_MODE_OBJECTS)
function(add_real_mode_objects sources headers)
    foreach(source ${sources})
        get_filename_component(name ${source} NAME_WE)
        set(object ${CMAKE_BINARY_DIR}/real-mode/${name}.o)
        add_custom_command(OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/real-mode
            COMMAND ${CMAKE_CXX_COMPILER} ${REAL_MODE_FLAGS} ${ARGN} -c ${source} -o ${object}
            DEPENDS ${source} ${headers}
            COMMENT "Compiling ${name} as real-mode code"
            VERBATIM)
        list(APPEND REAL_MODE_OBJECTS ${object})
    endforeach()
    set(REAL_MODE_OBJECTS ${REAL_MODE_OBJECTS} PARENT_SCOPE)
endfunction()

set(KERNEL_HEADERS ${SRC}/kernel/include/os.hpp ${SRC}/kernel/os_private.hpp
    ${SRC}/ports/x86-real/os_cpu.hpp)
add_real_mode_objects("${KERNEL_SOURCES}" "${KERNEL_HEADERS}")

# The PC services, the hooks and the demonstration see nothing of the host:
# no include directory but the compiler's own freestanding headers. The DOS
# platform's vector type.
set(REAL_MODE_VECT_DIR ${SRC}/pc/dos)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE COMPILER_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(PC_HEADERS ${KERNEL_HEADERS} ${SRC}/pc/pc.hpp ${SRC}/pc/pc_private.hpp
    ${SRC}/pc/platform.hpp ${SRC}/ports/hooks.hpp ${SRC}/demo/demo.hpp
    ${REAL_MODE_VECT_DIR}/pc_vect.hpp)
add_real_mode_objects("${PC_SOURCES};${SRC}/ports/hooks.cpp;${SRC}/demo/demo.cpp" "${PC_HEADERS}"
    -nostdinc -isystem ${COMPILER_INCLUDE_DIR} -I${SRC}/pc -I${REAL_MODE_VECT_DIR})
add_custom_target(kernel_real_mode ALL DEPENDS ${REAL_MODE_OBJECTS})

# The PC services, on the simulated PC.
add_library(pc OBJECT ${PC_SOURCES})
target_link_libraries(pc PUBLIC host_headers)

# The demonstration. Its main is renamed so that the host program's own
# entry can run it as the program on the simulated PC; the source is the one
# every build compiles.
add_library(demo OBJECT demo/demo.cpp)
target_compile_definitions(demo PRIVATE main=PcProgramMain)
target_include_directories(demo PUBLIC ${SRC}/demo)
target_link_libraries(demo PUBLIC host_headers)

# The demonstration in the user's terminal.
set(CURSES_NEED_WIDE TRUE)
find_package(Curses REQUIRED)
add_executable(demo_host pc/host/terminal.cpp pc/host/host_main.cpp)
target_include_directories(demo_host PRIVATE ${CURSES_INCLUDE_DIRS})
target_link_libraries(demo_host PRIVATE kernel host_port trace hooks sim_pc pc demo ${CURSES_LIBRARIES})
# Exported symbols let a trace name each task by its function.
set_target_properties(demo_host PROPERTIES OUTPUT_NAME demo ENABLE_EXPORTS ON)

# The demonstration's first seconds in virtual time, for the recorder.
add_executable(demo_trace tools/trace/demo_trace.cpp)
target_link_libraries(demo_trace PRIVATE kernel host_port trace hooks sim_pc pc demo)
set_target_properties(demo_trace PROPERTIES OUTPUT_NAME demo-trace ENABLE_EXPORTS ON)

find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory(tests/host)
add_subdirectory(tests/e2e)
add_subdirectory(bench)

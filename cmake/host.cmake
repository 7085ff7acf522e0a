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

# The kernel, the port with its recorder, the hooks, the simulated PC and
# the PC services at the build's configuration (cmake/application.cmake).
os_build_libraries(host)

# The sources every build shares must also build as real-mode code: compile
# them that way now. add_real_mode_objects(sources headers flags...): the
# files, the headers they depend on, and flags of their own.
set(REAL_MODE_FLAGS -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -std=c++20 -Os ${PROJECT_WARNINGS}
    -I${OS_CONFIG_DIR} -I${SRC}/kernel/include -I${SRC}/ports/x86-real)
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

set(KERNEL_HEADERS ${OS_CONFIG_DIR}/os_cfg.hpp ${SRC}/kernel/include/os.hpp
    ${SRC}/kernel/os_private.hpp ${SRC}/ports/x86-real/os_cpu.hpp)
add_real_mode_objects("${KERNEL_SOURCES}" "${KERNEL_HEADERS}")

# The PC services, the hooks and the demonstration see nothing of the host:
# no include directory but the compiler's own freestanding headers. The DOS
# platform's vector type.
set(REAL_MODE_VECT_DIR ${SRC}/platforms/dos)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE COMPILER_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(PC_HEADERS ${KERNEL_HEADERS} ${SRC}/pc/pc.hpp ${SRC}/pc/pc_private.hpp
    ${SRC}/pc/platform.hpp ${SRC}/demo/demo.hpp
    ${REAL_MODE_VECT_DIR}/pc_vect.hpp)
add_real_mode_objects("${PC_SOURCES};${SRC}/ports/hooks.cpp;${SRC}/demo/demo.cpp" "${PC_HEADERS}"
    -nostdinc -isystem ${COMPILER_INCLUDE_DIR} -I${SRC}/pc -I${REAL_MODE_VECT_DIR})
add_custom_target(kernel_real_mode ALL DEPENDS ${REAL_MODE_OBJECTS})

# The demonstration, for the programs that run it on the simulated PC. Its
# main is renamed so that the harness or the host's entry can run it; the
# source is the one every build compiles.
add_library(demo OBJECT demo/demo.cpp)
target_compile_definitions(demo PRIVATE main=PcProgramMain)
target_include_directories(demo PUBLIC ${SRC}/demo)
target_link_libraries(demo PUBLIC host_headers)

# The demonstration in the user's terminal.
add_host_application(demo_host OUTPUT_NAME demo SOURCES demo/demo.cpp)

# The example programs, in the terminal.
add_subdirectory(examples)

# The demonstration's first seconds in virtual time, for the recorder.
add_executable(demo_trace tools/trace/demo_trace.cpp)
target_link_libraries(demo_trace PRIVATE kernel host_port trace hooks sim_pc pc demo)
set_target_properties(demo_trace PROPERTIES OUTPUT_NAME demo-trace ENABLE_EXPORTS ON)

find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory(tests/host)
add_subdirectory(tests/e2e)
add_subdirectory(bench)

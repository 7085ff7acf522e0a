# The host build: the kernel on the host port and the simulated PC.

option(HOST_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(HOST_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

set(SRC ${CMAKE_SOURCE_DIR})

# What kernel code includes: the public header, the host port's inline half,
# and the platform interface with its host vector type.
add_library(host_headers INTERFACE)
target_include_directories(host_headers INTERFACE
    ${SRC}/kernel/include ${SRC}/ports/host ${SRC}/pc ${SRC}/pc/host)
target_compile_options(host_headers INTERFACE ${PROJECT_WARNINGS})

add_library(kernel OBJECT ${KERNEL_SOURCES})
target_link_libraries(kernel PUBLIC host_headers)

add_library(host_port OBJECT ports/host/os_cpu_c.cpp ports/host/switch_x86_64.S)
target_link_libraries(host_port PUBLIC host_headers)

add_library(hooks OBJECT ports/hooks.cpp)
target_link_libraries(hooks PUBLIC host_headers)

add_library(sim_pc OBJECT pc/host/sim_pc.cpp)
target_link_libraries(sim_pc PUBLIC host_headers)

# The kernel must also build as real-mode code: compile it that way now.
set(REAL_MODE_FLAGS -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -std=c++20 -Os ${PROJECT_WARNINGS}
    -I${SRC}/kernel/include -I${SRC}/ports/x86-real)
set(REAL_MODE_OBJECTS)
foreach(source ${KERNEL_SOURCES} ${SRC}/ports/hooks.cpp)
    get_filename_component(name ${source} NAME_WE)
    set(object ${CMAKE_BINARY_DIR}/real-mode/${name}.o)
    add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/real-mode
        COMMAND ${CMAKE_CXX_COMPILER} ${REAL_MODE_FLAGS} -c ${source} -o ${object}
        DEPENDS ${source} ${SRC}/kernel/include/os.hpp ${SRC}/kernel/os_private.hpp
                ${SRC}/ports/x86-real/os_cpu.hpp
        COMMENT "Compiling ${name} as real-mode code"
        VERBATIM)
    list(APPEND REAL_MODE_OBJECTS ${object})
endforeach()
add_custom_target(kernel_real_mode ALL DEPENDS ${REAL_MODE_OBJECTS})

find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory(tests/host)

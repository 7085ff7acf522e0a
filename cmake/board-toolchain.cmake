# Toolchain for the board build: arm-none-eabi GCC for the Cortex-M3 of
# QEMU's mps2-an385, linked with the board's own start-up code and linker
# script (platforms/mps2-an385) and newlib's C library for memcpy/memset.
#
# Use: cmake --preset board, or cmake --toolchain cmake/board-toolchain.cmake
# Programs are made with add_board_application() (cmake/application.cmake).

# The project's lists test this to add the board's parts instead of the host's.
set(BOARD_BUILD TRUE)

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# A test program cannot be linked without the start-up code and script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_board_cpu "-mcpu=cortex-m3 -mthumb")
# Section anchors, not a section per variable: a function then reaches the
# globals of its own file from one address, where each would cost a load of
# its own (the kernel's scheduler reads about ten). Link-time optimisation
# makes the whole program one such file, and lets a service's checks and
# its callers' code meet across the kernel's files. Together a semaphore
# ping-pong takes 307 -> 290 instructions, a post and pend 54 -> 46 (the
# compile flags reach the link line, so -flto there too).
set(_board_common
    "${_board_cpu} -ffreestanding -fno-common -ffunction-sections -fsection-anchors -flto"
    "-fno-asynchronous-unwind-tables -fno-unwind-tables")
string(JOIN " " _board_common ${_board_common})

set(CMAKE_C_FLAGS_INIT "${_board_common}")
# Function-local statics keep their guards: the kernel's guard functions
# (ports/static_init.cpp) make a task wait for another's initialisation.
set(CMAKE_CXX_FLAGS_INIT
    "${_board_common} -fno-exceptions -fno-rtti -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${_board_cpu}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${_board_cpu} -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
# newlib for the few library routines the compiler calls, libgcc for division.
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group -lc -lgcc -Wl,--end-group")
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--start-group -lc -lgcc -Wl,--end-group")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXECUTABLE_SUFFIX_C ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_ASM ".elf")

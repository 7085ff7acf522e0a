# Toolchain for the DOS build: the system GCC in 16-bit mode (-m16), which
# writes 386 code for real mode, and GNU ld with our linker script, which
# writes a flat .COM program (one 64 KiB segment, origin 0x100).
#
# Use: cmake --preset dos, or cmake -DCMAKE_TOOLCHAIN_FILE=cmake/dos-toolchain.cmake
# Programs are made with dos_add_program() from cmake/dos.cmake.

# The project's lists test this to add the DOS parts instead of the host's.
set(DOS_BUILD TRUE)

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# A test program cannot be linked without our start-up code and script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -mpreferred-stack-boundary=2: nothing here needs 16-byte stack alignment
# (no SSE on a 386), and task stacks are small.
# -mstringop-strategy=libcall: block copies and clears become calls of the
# runtime's memcpy/memset, which load ES themselves, instead of string
# instructions through whatever ES holds: compiled code makes no assumption
# about ES (a new task starts with the marker 0x4444 in it). Each link checks
# that no other string instruction is left (cmake/dos-string-ops.cmake).
set(_dos_common
    "-m16 -march=i386 -ffreestanding -fno-pic -fno-pie -fno-stack-protector"
    "-fno-asynchronous-unwind-tables -fno-unwind-tables"
    "-mpreferred-stack-boundary=2 -mstringop-strategy=libcall"
    "-ffunction-sections -fdata-sections")
string(JOIN " " _dos_common ${_dos_common})

set(CMAKE_C_FLAGS_INIT "${_dos_common}")
# Function-local statics keep their guards: the kernel's guard functions
# (ports/static_init.cpp) make a task wait for another's initialisation.
set(CMAKE_CXX_FLAGS_INIT "${_dos_common} -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,--build-id=none -Wl,--gc-sections -Wl,--no-warn-rwx-segments")

# Nothing of the host may be found by find_*: this is a different machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXECUTABLE_SUFFIX_C ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_ASM ".elf")

// The registers a task entry written in assembly (frame_entry.S) records
// at its first instruction, one 32-bit slot each (segment registers and
// FLAGS in the low half), for frame.cpp to report.
#pragma once

#define CAP_DS 0
#define CAP_ES 1
#define CAP_EAX 2
#define CAP_EBX 3
#define CAP_ECX 4
#define CAP_EDX 5
#define CAP_ESI 6
#define CAP_EDI 7
#define CAP_EBP 8
#define CAP_ESP 9
#define CAP_SS 10
#define CAP_CS 11
#define CAP_FLAGS 12
#define CAP_RET 13   // the 32-bit word at ESP: the return address
#define CAP_ARG 14   // the 32-bit word at ESP + 4: the argument
#define CAP_FS 15
#define CAP_GS 16
#define CAP_SLOTS 17

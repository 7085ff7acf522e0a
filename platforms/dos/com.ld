/* A DOS .COM program: code, data, bss and the start-up stack in the one
   segment that DOS gives it, the image loaded at offset 0x100 behind the
   program segment prefix. Addresses are plain offsets in that segment.

   __stack_reserve (bytes, set with --defsym) is the least stack the program
   needs above its bss; the link fails when it does not fit. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

MEMORY
{
    segment (rwx) : ORIGIN = 0x100, LENGTH = 0x10000 - 0x100
}

SECTIONS
{
    .text : {
        KEEP(*(.text.entry))
        *(.text.startup .text.startup.*)
        *(.text .text.*)
    } > segment

    .rodata : {
        *(.rodata .rodata.*)
    } > segment

    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > segment

    .data : {
        *(.data .data.*)
    } > segment

    /* What only dynamic linking fills; kept empty by -fno-pic. */
    .dynamic_only : {
        *(.got .got.plt .igot.plt .plt .iplt .rel.*)
    } > segment
    ASSERT(SIZEOF(.dynamic_only) == 0, "dynamic-linking data in a .COM program")

    __image_end = .;

    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > segment

    .stack (NOLOAD) : {
        . += __stack_reserve;
    } > segment
    __stack_limit = __bss_end + __stack_reserve;

    /* Debugging information stays in the ELF image only. */
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.*) *(.dtors .dtors.*)
    }
}

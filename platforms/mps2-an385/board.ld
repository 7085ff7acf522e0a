/* The board's memory: 4 MiB of code at 0 (the vector table first, where
 * the processor reads it on reset) and 4 MiB of data at 0x20000000. The
 * main stack, for the start-up code and then for every handler, is at the
 * top of the data. */
ENTRY(BoardReset)

MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    DATA (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

BOARD_MAIN_STACK = 16K;

SECTIONS
{
    .text : {
        KEEP(*(.board_vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > CODE

    .ARM.exidx : { *(.ARM.exidx*) } > CODE

    /* Task stacks placed in .stacks lie below every other variable: an
     * overrun there reaches only the stacks below it and then the bottom of
     * RAM, where it faults, never the kernel's data. */
    __ram_start = ORIGIN(DATA);
    .stacks (NOLOAD) : ALIGN(8) {
        *(.stacks .stacks.*)
        . = ALIGN(8);
    } > DATA

    .data : ALIGN(8) {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(8);
        __data_end = .;
    } > DATA AT > CODE
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(8) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > DATA

    __stack_top = ORIGIN(DATA) + LENGTH(DATA);
    ASSERT(__bss_end + BOARD_MAIN_STACK <= __stack_top, "no room for the main stack")
}

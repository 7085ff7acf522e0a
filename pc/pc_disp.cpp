// Text-screen output: direct stores into colour text memory, no BIOS or DOS
// call, so that the tick interrupt can write too.

#include "pc.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT16U PC_DISP_ROW_BYTES = 160;
constexpr INT16U PC_DISP_CELLS = 2000;
constexpr INT16U PC_DISP_END = PC_DISP_CELLS * 2;   // first byte past the screen
constexpr INT8U PC_DISP_BLANK = 0x20;

static_assert(PC_DISP_ROW_BYTES == PC_DISP_COLS * 2 && PC_DISP_CELLS == PC_DISP_COLS * PC_DISP_ROWS);
static_assert(PC_DISP_END <= PLATFORM_TEXT_SIZE);

// ---------------------------------------------------------------------------
// Private functions

// Byte offset of cell (x, y); at most 255 * 160 + 255 * 2 = 41 310.
INT16U PC_DispOffset(INT8U x, INT8U y)
{
    return static_cast<INT16U>(y * PC_DISP_ROW_BYTES + x * 2);
}

// Character first, attribute second. A cell past the screen is dropped, so
// nothing ever lands in the rest of text memory or beyond it.
void PC_DispCell(INT16U offset, INT8U c, INT8U color)
{
    if (offset < PC_DISP_END) {
        PlatformTextWrite(offset, c);
        PlatformTextWrite(static_cast<INT16U>(offset + 1), color);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

void PC_DispChar(INT8U x, INT8U y, INT8U c, INT8U color)
{
    PC_DispCell(PC_DispOffset(x, y), c, color);
}

void PC_DispStr(INT8U x, INT8U y, const char* s, INT8U color)
{
    // Every cell from the end of the screen on is dropped, so the walk stops
    // there, before it reads the next character: the offset then never wraps
    // round onto the screen again, and a string that runs to the end of the
    // screen is read no further than its last cell.
    for (INT16U offset = PC_DispOffset(x, y); offset < PC_DISP_END && *s != '\0'; offset += 2) {
        PC_DispCell(offset, static_cast<INT8U>(*s), color);
        s++;
    }
}

void PC_DispClrScr(INT8U color)
{
    for (INT16U offset = 0; offset < PC_DISP_END; offset += 2) {
        PC_DispCell(offset, PC_DISP_BLANK, color);
    }
}

void PC_DispClrRow(INT8U y, INT8U color)
{
    INT16U offset = PC_DispOffset(0, y);
    for (INT8U x = 0; x < PC_DISP_COLS; x++) {
        PC_DispCell(offset, PC_DISP_BLANK, color);
        offset += 2;
    }
}

void PC_DispClrCol(INT8U x, INT8U color)
{
    INT16U offset = PC_DispOffset(x, 0);
    for (INT8U y = 0; y < PC_DISP_ROWS; y++) {
        PC_DispCell(offset, PC_DISP_BLANK, color);
        offset += PC_DISP_ROW_BYTES;
    }
}

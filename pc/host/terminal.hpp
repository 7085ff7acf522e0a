// The terminal view of the simulated PC: its 80 x 25 text screen drawn in
// the user's terminal with the attribute colours, and the keys typed there
// put into its keyboard buffer.
#pragma once

// Takes the terminal over. Null on success; otherwise one line saying why
// not, and the terminal is left untouched.
const char* TerminalOpen();

// Draws what changed on the PC's screen since the last call and passes the
// keys typed meanwhile to the PC. Made for sim::SetPanel.
void TerminalPoll();

// Gives the terminal back in its normal state.
void TerminalClose();

// Gives the terminal back at a stop of the program, with the cursor at the
// start of a fresh line for the stop's message: the shell's modes and
// screen, by calls a signal handler may make. TerminalClose then does
// nothing more.
void TerminalGiveBack();

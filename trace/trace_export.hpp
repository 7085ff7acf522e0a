// The recorder's records as files for the viewers, and the environment
// variable that asks any host program for them.
//
// OS_TRACE=FILE[,FILE...] starts the recorder when the program starts and
// writes each FILE when it ends: trace-event JSON (Perfetto, the browser's
// tracing view) for a name ending in .json, VCD (GTKWave) for .vcd.
//
// Time. The simulated CPU runs code in no simulated time: everything a tick
// sets off happens at the tick's instant. So that each step has a width in
// the viewers, the exported timestamps ("display time", whole microseconds)
// move each event at least 1 us after the one before it, in the order they
// happened; events further apart keep their simulated time. Each JSON event
// carries its exact simulated time and tick in its arguments.
//
// Each run of the simulated PC (each power-on) is one process in the JSON
// and one scope in the VCD, all starting at time 0.
#pragma once

#include <string>

// The records kept, as trace-event JSON and as VCD.
std::string HostTraceJson();
std::string HostTraceVcd();

// Writes the records to path in the format its extension names. False,
// with a message on stderr, when the name or the file is refused.
bool HostTraceWrite(const char* path);

#pragma once
// How the process ends. Threads that the process-wide objects started (the map
// download, the client's pools, the strategy execution thread) may still run when
// it ends, inside OpenSSL or on those objects' members: destroying the objects or
// running the libraries' exit handlers under them would crash (a joinable thread's
// destructor aborts the process), so the process ends without either.

// Ends at once with `status`, after flushing standard output and error; no exit
// handler and no destructor of a process-wide object runs.
[[noreturn]] void end_process(int status);

// From now on an exit() that a library calls (the window library's when the
// connection to the display is lost) ends the process as end_process does, with
// the library's status. Exit handlers registered later (objects constructed from
// now on) still run first. Call it first thing in main.
void end_process_on_library_exit();

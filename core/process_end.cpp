#include "core/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <stdlib.h> // on_exit (glibc): the one exit handler that learns the status

void end_process(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void end_process_on_library_exit()
{
    // Handlers run in the reverse order of their registration, so this one runs
    // before the destructors of every object constructed before main.
    on_exit([](int status, void*) { end_process(status); }, nullptr);
}

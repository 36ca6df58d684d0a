// Splitting an operation's output rows over the machine's cores.
#pragma once

#include <cstdint>
#include <functional>

namespace TarnUtils {

// Number of threads the operations use; 0 (the default) means one per core.
void SetWorkerThreads(int count);
// The same for the operations the calling thread runs, and for no other thread: a count above
// 0 takes precedence there over SetWorkerThreads', 0 (the default) leaves it to that. Callers on
// several threads at once (the Python module's) each choose their own this way.
void SetThreadWorkerThreads(int count);
// The count ParallelRows uses on the calling thread.
int WorkerThreads();

// Runs work(first, last) over consecutive blocks of the rows [0, rows), spread over
// WorkerThreads() threads. Rows are handed out in small blocks as threads become free,
// so uneven rows balance out. Each row is given to exactly one call; the blocks'
// results must not depend on which thread ran them. The threads it starts see the calling
// thread's row tables. An exception from any block is rethrown here after all threads
// have stopped.
void ParallelRows(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& work);

// Runs body(0) on the calling thread and body(1) ... body(count - 1) on ParallelRows' helper
// threads, which are kept for the life of the process rather than started for this call, and
// returns when every started body has ended. The bodies are meant to take their work from a
// shared queue: a body that no thread has begun by the time body(0) returns is not run, as
// the others have taken its work. What a body sets for its own thread (SetRowProgress,
// SetThreadWorkerThreads) ends with it. An exception from any body is rethrown here.
void RunOnHelperThreads(int count, const std::function<void(int)>& body);

// Called by ParallelRows, on the thread that called it, with the fraction of its rows done
// so far; nullptr (the default) for none. The hook belongs to the thread that sets it, so
// operations running at once on different threads each report to their own.
void SetRowProgress(std::function<void(double)> progress);

// Asks every ParallelRows loop to stop at its next block: it then throws ImageError
// ("The computation was stopped"). A file save in progress stops too, before it writes more
// or puts the file in place: its temporary file is removed and the target left as it was.
// Cleared by ClearStopRequest. RequestStop only sets a lock-free flag, so a signal handler
// may call it.
void RequestStop();
void ClearStopRequest();
bool StopRequested();

}  // namespace TarnUtils

// The scheduling weight of the threads that search and re-read files.
//
// A window wants its main thread to win a busy core over the threads working
// for it: a worker that waits a few milliseconds more costs nothing a user
// sees, a main thread that waits shows as a frozen list. Print mode has no
// such thread and keeps its workers at the process's own weight.
#pragma once

// Workers started from now on run Nice steps below the calling thread's own
// priority (0: at the same priority, the default). Raising a thread's nice
// value is allowed to any process on Linux; elsewhere this does nothing.
void SetWorkerNice(int Nice);
int WorkerNice();

// Called first on each worker thread: lowers the calling thread as set.
// Threads a worker starts inherit its priority; calling it again there does
// not lower them further.
void LowerWorkerThread();

// The window's program asks the C library for its memory in large pages:
// a list of a million rows fills hundreds of megabytes that a search makes
// afresh, and a page fault costs as much as the rows on a small page (far
// more on a virtual machine). The library reads this choice only when a
// program starts, so nubo sets it in the environment it hands to
// nubo-window, and nubo-window puts the user's own environment back at once:
// the programs it starts (an editor, a file manager) get what the user gave.
#pragma once

// Adds glibc.malloc.hugetlb=1 to GLIBC_TUNABLES (after the user's own
// tunables; a hugetlb choice of the user's stands) and keeps the user's
// value beside it. Call before starting the window's program.
void PrepareWindowEnvironment();

// In a program started after PrepareWindowEnvironment: puts the user's
// GLIBC_TUNABLES back (unset when the user had none) and answers true.
// Answers false, changing nothing, in a program started otherwise.
bool RestoreUserEnvironment();

// Files mapped into memory that may shrink while they are read.
//
// Reading a page of a mapped file past its current end raises SIGBUS, which
// would end the whole process. While a mapping is guarded, the handler puts
// zero pages in place of the rest of it and marks it instead; the reader then
// reports that the file changed. Faults outside guarded mappings keep the
// behaviour they had (the previous handler, or the default action).
#pragma once

#include <cstddef>

class TMapGuard {
public:
    TMapGuard() = default;
    ~TMapGuard() { Release(); }
    TMapGuard(const TMapGuard&) = delete;
    TMapGuard& operator=(const TMapGuard&) = delete;

    // Guards [Begin, Begin + Size). False when every slot is taken: then the
    // caller must not rely on the mapping (read the file instead).
    bool Guard(const void* Begin, size_t Size);
    // Ends the guard; call before the mapping is unmapped.
    void Release();
    // True once a read past the file's end was answered with zeros.
    bool Shrunk() const;

private:
    int FSlot = -1;
};

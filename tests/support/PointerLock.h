// The mouse pointer belongs to the display, which every test process shares:
// tests that move it, or read it while they run, hold this lock (a named mutex
// of the session) for as long as they do, so that two of them never run at once.
#pragma once

#include <windows.h>

class TPointerLock {
public:
    TPointerLock() : FMutex(CreateMutexW(nullptr, FALSE, L"TomekeepTestsMousePointer"))
    {
        // A holder that ended without letting go leaves it abandoned: ours then.
        if (FMutex)
            FOwned = WaitForSingleObject(FMutex, 60000) != WAIT_TIMEOUT;
    }
    ~TPointerLock()
    {
        if (FMutex) {
            if (FOwned)
                ReleaseMutex(FMutex);
            CloseHandle(FMutex);
        }
    }
    TPointerLock(const TPointerLock&) = delete;
    TPointerLock& operator=(const TPointerLock&) = delete;

private:
    HANDLE FMutex;
    bool FOwned = false;
};

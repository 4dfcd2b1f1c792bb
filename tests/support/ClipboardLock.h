// The test processes of one run share one system clipboard (one Wine session,
// one display): a test that puts something on it or reads it holds this lock
// for its whole run, so that parallel tests never see each other's data.
#pragma once

#include <windows.h>

class ClipboardLock {
public:
    ClipboardLock() : FMutex(CreateMutexW(nullptr, FALSE, L"TomekeepTests.Clipboard"))
    {
        if (FMutex)
            WaitForSingleObject(FMutex, 120000); // an abandoned lock is taken over
    }
    ~ClipboardLock()
    {
        if (FMutex) {
            ReleaseMutex(FMutex);
            CloseHandle(FMutex);
        }
    }
    ClipboardLock(const ClipboardLock&) = delete;
    ClipboardLock& operator=(const ClipboardLock&) = delete;

private:
    HANDLE FMutex;
};

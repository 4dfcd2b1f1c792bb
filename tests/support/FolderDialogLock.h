// The shell's folder dialog fills its tree slowly while another test process
// shows one too: a named mutex of the session makes such tests take turns.
// Header only.
#pragma once

#include <windows.h>

class TFolderDialogLock {
public:
    TFolderDialogLock() : FMutex(CreateMutexW(nullptr, FALSE, L"TomekeepTestFolderDialog"))
    {
        if (FMutex) {
            DWORD r = WaitForSingleObject(FMutex, 120000);
            FOwned = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~TFolderDialogLock()
    {
        if (FOwned)
            ReleaseMutex(FMutex);
        if (FMutex)
            CloseHandle(FMutex);
    }
    TFolderDialogLock(const TFolderDialogLock&) = delete;
    TFolderDialogLock& operator=(const TFolderDialogLock&) = delete;

private:
    HANDLE FMutex;
    bool FOwned = false;
};

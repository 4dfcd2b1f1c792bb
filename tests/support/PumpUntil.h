// Waits on the GUI thread for something that other threads or posted messages
// bring about: the thread's messages, the threads' synchronised calls and
// their end-of-run events run until Done holds; false when the time ran out.
#pragma once

#include "classlib/Forms.h"
#include "classlib/Threads.h"

#include <windows.h>

#include <functional>

inline bool PumpUntil(const std::function<bool()>& Done, DWORD TimeoutMs = 10000)
{
    DWORD start = GetTickCount();
    while (!Done()) {
        if (GetTickCount() - start > TimeoutMs)
            return false;
        Application->ProcessMessages();
        CheckSynchronize();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

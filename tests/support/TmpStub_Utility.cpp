// Temporary stand-in for the trace log's object check until it lands.
#include <ole2.h>

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"

void SQACheckObject(const void* Obj)
{
    if (!IsLiveObject(Obj))
        throw Exception(Format(L"Invalid Object<%p>", {Obj}));
}

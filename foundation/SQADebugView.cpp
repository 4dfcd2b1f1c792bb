#include "foundation/SQADebugView.h"

#include "classlib/Threads.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(TSQA_DebugControl, TForm)

namespace {

TSQA_DebugControl* GView = nullptr;

// Holds the trace lock for one scope.
struct TTraceLock {
    TTraceLock() { EnterSQA(); }
    ~TTraceLock() { LeaveSQA(); }
    TTraceLock(const TTraceLock&) = delete;
    TTraceLock& operator=(const TTraceLock&) = delete;
};

// Brackets the view's own allocations with SQAMarkHeap, so that the heap figure
// of reports leaves them out. SQAMarkHeap toggles the baseline: a second bracket
// inside the first would undo the first one's account of the inner bytes, so
// only the outermost of this unit's brackets marks. Used under the trace lock.
int GMarkDepth = 0;

struct THeapMark {
    THeapMark()
    {
        if (GMarkDepth++ == 0)
            SQAMarkHeap();
    }
    ~THeapMark()
    {
        if (--GMarkDepth == 0)
            SQAMarkHeap();
    }
    THeapMark(const THeapMark&) = delete;
    THeapMark& operator=(const THeapMark&) = delete;
};

// The unit's finalisation at the program's end. The window belongs to the GUI
// thread: a program that ends from another thread leaves it to the system.
struct TViewFinalisation {
    ~TViewFinalisation()
    {
        try {
            if (GetCurrentThreadId() == MainThreadID)
                DoneSQADebugView();
        } catch (...) {
        }
    }
} GFinalisation;

} // namespace

// ---- TSQA_DebugControl ----------------------------------------------------------------

void TSQA_DebugControl::Create(TComponent* AOwner)
{
    TForm::Create(AOwner);
    SetName(L"SQA_DebugControl");
    SetCaption(L"Debug");
    SetBounds(FLeft, FTop, 1280, 991);
    OnClick = [this](TObject* Sender) { FMDebugOutClick(Sender); };

    FMDebugOut = VNew<TMemo>(this);
    FMDebugOut->SetName(L"FMDebugOut");
    FMDebugOut->SetScrollBars(ssVertical);
    FMDebugOut->SetFont(L"Courier New", 20);
    FMDebugOut->OnClick = [this](TObject* Sender) { FMDebugOutClick(Sender); };
    FMDebugOut->SetParent(this);
    AlignMemo();

    DebugTimer = VNew<TTimer>(this);
    DebugTimer->SetName(L"DebugTimer");
    DebugTimer->SetEnabled(false);
    DebugTimer->SetOnTimer([this](TObject* Sender) { DebugTimerTick(Sender); });

    FormCreate(this);
}

void TSQA_DebugControl::FormCreate(TObject*) { FillMemo(); }

void TSQA_DebugControl::FMDebugOutClick(TObject*) { FillMemo(); }

void TSQA_DebugControl::DebugTimerTick(TObject*) {}

void TSQA_DebugControl::FillMemo()
{
    TTraceLock lock;
    THeapMark mark;
    FMDebugOut->SetLines(SQATraceBufferLines());
}

void TSQA_DebugControl::AlignMemo()
{
    if (!FMDebugOut)
        return;
    RECT r = ClientRect();
    FMDebugOut->SetBounds(0, 0, r.right, r.bottom);
}

void TSQA_DebugControl::CreateWnd()
{
    TForm::CreateWnd();
    AlignMemo(); // the client area of the real window
}

void TSQA_DebugControl::Resize()
{
    TForm::Resize();
    AlignMemo();
}

void TSQA_DebugControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_ACTIVATE:
        TForm::WndProc(Message);
        if (LOWORD(Message.WParam) != WA_INACTIVE)
            FMDebugOutClick(this); // OnActivate
        return;
    case WM_LBUTTONUP:
        TForm::WndProc(Message);
        Click();
        return;
    default:
        TForm::WndProc(Message);
        return;
    }
}

// ---- The view -----------------------------------------------------------------------------

void SQAShowDebugView() { SQASetDebugViewVisible(true); }

void SQAHideDebugView() { SQASetDebugViewVisible(false); }

void SQASetDebugViewVisible(bool Visible)
{
    TTraceLock lock;
    if (GView) {
        GView->SetVisible(Visible);
        return;
    }
    if (!Visible)
        return;
    {
        THeapMark mark;
        GView = VNew<TSQA_DebugControl>(nullptr);
    }
    GView->Show();
}

bool SQAGetDebugViewVisible()
{
    TTraceLock lock;
    return GView && GView->Visible();
}

TSQA_DebugControl* SQADebugView() { return GView; }

void DoneSQADebugView()
{
    TTraceLock lock;
    THeapMark mark;
    FreeAndNilChecked(GView);
}

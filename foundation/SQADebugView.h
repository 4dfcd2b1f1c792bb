// The debug view: a window that shows the trace buffer of this deliverable's
// trace log. At most one view, created on first show, owned by no form, kept
// (hidden) when hidden, freed by DoneSQADebugView (also run at the program's end).
#pragma once

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

// The view's form, built in code: caption "Debug", 1280 x 991 pixels, the memo
// FMDebugOut filling the client area in Courier New (20 pixels), and the timer
// DebugTimer (disabled). The memo is filled with the trace buffer's lines when
// the form is created, and again when the form is activated or the form or the
// memo is clicked; it does not follow the buffer otherwise.
class TSQA_DebugControl : public TForm {
    V_CLASS(TSQA_DebugControl)
public:
    TSQA_DebugControl() = default;
    void Create(TComponent* AOwner) override;

    TMemo* FMDebugOut = nullptr;
    TTimer* DebugTimer = nullptr;

    // The form's OnCreate.
    void FormCreate(TObject* Sender);
    // The form's OnActivate and OnClick, and the memo's OnClick.
    void FMDebugOutClick(TObject* Sender);
    // The timer's OnTimer: nothing.
    void DebugTimerTick(TObject* Sender);

    void WndProc(TMessage& Message) override;

protected:
    void CreateWnd() override;
    void Resize() override;

private:
    void FillMemo();
    void AlignMemo();
};

void SQAShowDebugView();
void SQAHideDebugView();
// Under the trace lock: sets the visibility of the view, creating it when it is
// to be shown and does not exist yet.
void SQASetDebugViewVisible(bool Visible);
// Under the trace lock: the view exists and is visible.
bool SQAGetDebugViewVisible();
// The view, or null while it has never been shown (or after DoneSQADebugView).
TSQA_DebugControl* SQADebugView();
// The unit's finalisation: frees the view.
void DoneSQADebugView();

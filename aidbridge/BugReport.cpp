/*
 * Builds the problem-report dialog and turns what the user entered into one plain text. Create
 * lays out the controls and ends with FormCreate, which fills them. After the modal run TMainForm
 * calls GetReportText, which reads everything back from the controls, so the dialog must still
 * exist then.
 */
#include "BugReport.h"
#include "main.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

V_CLASS_IMPL(TBugReportForm, TForm)

namespace {

// The current date and time in the user's short date and long time format.
std::wstring NowText()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t date[128] = {}, time[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, 128);
    return std::wstring(date) + L" " + time;
}

} // namespace

void TBugReportForm::Create(TComponent* AOwner)
{
    TForm::Create(AOwner);
    SetUpDialog(this, L"BugReportForm", L"Enter Bug Report", 0, 470, 320);
    // The form's controls, in tab order.
    edUserID = AddControl<TLabelledEditBox>(this, L"edUserID", L"User ID:", 12, 10, 214, 21);
    auto rightAligned = [](TStaticText* L) { L->SetAlignment(taRightJustify); };
    lbDateTime = AddControl<TStaticText>(this, L"lbDateTime", L"", 232, 8, 226, 17, rightAligned);
    lbOS = AddControl<TStaticText>(this, L"lbOS", L"", 232, 26, 226, 17, rightAligned);
    lbNotes = AddControl<TStaticText>(this, L"lbNotes", L"Describe Problem:", 12, 48, 200, 17);
    edNotes = AddControl<TRichEdit>(this, L"edNotes", L"", 12, 68, 446, 200,
                                    [](TRichEdit* E) { E->SetScrollBars(ssVertical); });
    bttnSubmit = AddButton(this, L"bttnSubmit", L"Submit", 302, 280, mrOk, brDefault);
    bttnCancel = AddButton(this, L"bttnCancel", L"Cancel", 383, 280, mrCancel, brCancel);
    OnShow = [this](TObject*) { edNotes->SetFocus(); };
    FormCreate(this);
}

void TBugReportForm::FormCreate(TObject*)
{
    lbDateTime->SetCaption(NowText());
    lbOS->SetCaption(SQAOSVersionText(OSVersion));
    // The cast gives null for another kind of owner, or none, and the user id then stays empty for
    // typing. With a TMainForm, GetUserInfo raises when the host gives no answer, and that leaves
    // Create too.
    if (auto* owner = dynamic_cast<TMainForm*>(Owner()))
        edUserID->SetEditText(owner->GetUserInfo());
}

std::wstring TBugReportForm::GetReportText() const
{
    // The time is the caption set in FormCreate, so the report carries when the dialog was made,
    // not when Submit was pressed.
    std::wstring text = edUserID->EditText() + L"\n" + lbDateTime->Caption() + L"\n" + lbOS->Caption() + L"\n";
    for (const std::wstring& line : edNotes->Lines())
        text += line + L"\r\n";
    return text + L"\n";
}

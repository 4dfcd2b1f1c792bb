// The report dialog "Enter Bug Report": the user id, the date and time, the
// operating system and the description of the problem.
#pragma once

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "components/PlainControls.h"

#include <string>

class TBugReportForm : public TForm {
    V_CLASS(TBugReportForm)
public:
    // Builds the dialog's controls, then FormCreate.
    void Create(TComponent* AOwner) override;
    // The date and time, the system line and the user id of the owning library form.
    void FormCreate(TObject* Sender);
    // The user id, LF, the date and time, LF, the system line, LF, the
    // description's lines each ended by CR LF, LF.
    std::wstring GetReportText() const;

    TLabelledEditBox* edUserID = nullptr; // its label "User ID:"
    TStaticText* lbDateTime = nullptr;
    TStaticText* lbOS = nullptr;
    TStaticText* lbNotes = nullptr;
    TRichEdit* edNotes = nullptr;
    TButton* bttnSubmit = nullptr;
    TButton* bttnCancel = nullptr;
};

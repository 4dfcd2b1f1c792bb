/*
 * Sends one mail on a worker thread while a modal window shows the progress. Execute copies the
 * component's properties, builds the window and starts the worker. The two threads share a
 * TMailState: the worker writes it and posts messages, and the window reads it and updates its
 * controls. Cancelling sets a flag that SmtpSend is given, and the window stays until the worker
 * posts its end. Execute joins the worker before it takes over the outcome and lets the window go.
 */
#include "components/SendMail.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "components/PlainControls.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

V_CLASS_IMPL(TSendMail, TComponent)

namespace {

constexpr UINT WM_MAILPROGRESS = WM_APP + 0x310; // the worker's state changed
constexpr UINT WM_MAILDONE = WM_APP + 0x311;     // the worker has ended

// What the worker tells the progress window, under the lock.
struct TMailState {
    std::mutex Lock;
    std::wstring Status;
    uint64_t Sent = 0, Total = 0;
    bool Sent_ = false;
    std::wstring Error;
    TSmtpFailure Failure = sfNone;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Posted{false}; // a progress message is on its way
};

class TSendMailProgress : public TForm {
    V_CLASS(TSendMailProgress)
public:
    void Build(const TSendMail& Mail, std::shared_ptr<TMailState> State)
    {
        FState = std::move(State);
        SetCaption(Mail.Caption);
        SetBorderStyle(bsDialog);
        SetBorderIcons(biSystemMenu);
        CenterDialog(this, 360, 112);
        // Rows are 24 apart and a part left out takes no space: all three together stand at y 12,
        // 36 and 60. The pointers of parts not asked for stay null, which Refresh and CancelSend
        // test for.
        int y = 12;
        if (Mail.Options & smStatusText) {
            FStatus = AddControl<TStaticText>(this, L"lbStatus", L"", 12, y, 336, 17);
            y += 24;
        }
        if (Mail.Options & smStatusBar) {
            FBar = AddControl<TProgressBar>(this, L"pbStatus", L"", 12, y, 336, 16);
            FBar->SetMax(1000);
            y += 24;
        }
        if (Mail.Options & smByteCounter) {
            FBytes = AddControl<TStaticText>(this, L"lbBytes", L"", 12, y, 336, 17);
            y += 24;
        }
        if (Mail.Options & smCancelButton) {
            FCancel = AddControl<TButton>(this, L"bttnCancel", Mail.TextCancel, 142, 80, 75, 25);
            FCancel->SetCancel(true);
            FCancel->OnClick = [this](TObject*) { CancelSend(); };
        }
    }

    void WndProc(TMessage& Message) override
    {
        switch (Message.Msg) {
        case WM_MAILPROGRESS:
            // Cleared before the state is read, so that an update coming after the reading posts a
            // new message. Cleared afterwards, it could leave the last update unshown.
            FState->Posted = false;
            Refresh();
            Message.Result = 0;
            return;
        case WM_MAILDONE: {
            // Refresh takes the same lock, and a std::mutex must not be locked twice by one
            // thread, so it runs before the guard.
            Refresh();
            std::lock_guard<std::mutex> g(FState->Lock);
            SetModalResult(FState->Sent_ ? mrOk : mrAbort);
            Message.Result = 0;
            return;
        }
        case WM_CLOSE:
            // Closing the window is cancelling: it goes when the worker has ended.
            CancelSend();
            Message.Result = 0;
            return;
        default:
            break;
        }
        TForm::WndProc(Message);
    }

private:
    void CancelSend()
    {
        FState->Cancel = true;
        if (FCancel)
            FCancel->SetEnabled(false);
    }

    void Refresh()
    {
        std::wstring status;
        uint64_t sent, total;
        {
            // Copied under the lock and shown after it, so that the worker does not wait while the
            // controls change.
            std::lock_guard<std::mutex> g(FState->Lock);
            status = FState->Status;
            sent = FState->Sent;
            total = FState->Total;
        }
        if (FStatus && FStatus->Caption() != status)
            FStatus->SetCaption(status);
        // The bar runs to 1000 because 64-bit byte counts may not fit its int: 2500 of 10000 bytes
        // give 250. A total of 0 shows an empty bar instead of dividing by zero.
        if (FBar)
            FBar->SetPosition(total ? static_cast<int>(sent * 1000 / total) : 0);
        if (FBytes)
            FBytes->SetCaption(total ? std::to_wstring(sent) + L" / " + std::to_wstring(total) + L" bytes" : L"");
    }

    std::shared_ptr<TMailState> FState;
    TStaticText* FStatus = nullptr;
    TProgressBar* FBar = nullptr;
    TStaticText* FBytes = nullptr;
    TButton* FCancel = nullptr;
};

V_CLASS_IMPL(TSendMailProgress, TForm)

} // namespace

bool TSendMail::Execute()
{
    FLastError.clear();
    FLastFailure = sfNone;

    TSmtpSettings settings;
    settings.Server = SMTP_Server;
    settings.Port = SMTP_Port;
    settings.TimeOutMs = TimeOut;
    settings.TrustedCertificate = TrustedCertificate;
    TSmtpMessage message;
    message.FromName = FROM_Name;
    message.FromAddress = FROM_Address;
    message.ToName = TO_Name;
    message.ToAddress = TO_Address;
    message.Subject = Subject;
    message.Lines = MailText;
    message.Attachments = Attachments;

    auto state = std::make_shared<TMailState>();
    std::unique_ptr<TSendMailProgress> form(new TSendMailProgress());
    form->Create(nullptr);
    form->Build(*this, state);
    // Taken before the worker starts, which needs a window to post to even before ShowModal runs.
    HWND wnd = form->Handle();

    // Copies let the callback capture the strings and not this, so the worker reads nothing of the
    // component.
    std::wstring tConnecting = TextConnecting, tConnected = TextConnected, tRecipient = TextRecipient,
                 tSending = TextSending, tAttachment = TextAttachment;

    auto progress = [=](TSmtpStep Step, const std::wstring& Detail, uint64_t Sent, uint64_t Total) {
        {
            std::lock_guard<std::mutex> g(state->Lock);
            switch (Step) {
            case ssConnecting: state->Status = tConnecting + L" " + Detail; break;
            case ssConnected: state->Status = tConnected + L" " + Detail; break;
            case ssRecipient: state->Status = tRecipient + Detail; break;
            case ssSending: case ssDone: state->Status = tSending; break;
            case ssAttachment: state->Status = tAttachment + L" " + Detail; break;
            }
            state->Sent = Sent;
            state->Total = Total;
        }
        // Many updates make one message: while one is on its way, later calls only change the
        // state that it will show.
        if (!state->Posted.exchange(true))
            PostMessageW(wnd, WM_MAILPROGRESS, 0, 0);
    };

    std::thread worker([=] {
        bool ok = false;
        std::wstring error;
        TSmtpFailure failure = sfProtocol;
        // An exception that left the thread's function would end the whole program.
        try {
            SmtpSend(settings, message, state->Cancel, progress);
            ok = true;
            failure = sfNone;
        } catch (const ESmtpError& E) {
            error = E.Message;
            failure = E.Failure;
        } catch (const Exception& E) {
            error = E.Message;
        } catch (...) {
            error = L"The mail could not be sent";
        }
        {
            std::lock_guard<std::mutex> g(state->Lock);
            state->Sent_ = ok;
            state->Error = error;
            state->Failure = failure;
        }
        PostMessageW(wnd, WM_MAILDONE, 0, 0);
    });

    try {
        form->ShowModal();
    } catch (...) {
        // The worker is joined before the exception goes on, since destroying a std::thread that
        // is still joinable ends the program.
        state->Cancel = true;
        worker.join();
        throw;
    }
    // The modal loop may also end with the application: the worker stops then.
    state->Cancel = true;
    worker.join();
    std::lock_guard<std::mutex> g(state->Lock);
    FLastError = state->Error;
    FLastFailure = state->Failure;
    // Sent_ decides, not the modal result: a mail that got through despite a late cancel counts as
    // sent, and one that failed keeps its attachments for another try.
    if (state->Sent_)
        Attachments.clear(); // they went with this mail
    return state->Sent_;
}

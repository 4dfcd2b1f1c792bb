// The tests' side of the loopback SMTP controller (tests/support/smtp): the
// test harness starts the controller beside the tests, and a test asks it for
// SMTP servers of the kinds it needs and reads back what they received.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct TReceivedMail {
    std::string From, Rcpt, Raw, Subject, HeaderFrom, HeaderTo, Body;
    bool Secured = false; // it came over STARTTLS
    std::vector<std::pair<std::string, std::string>> Attachments; // file name, decoded bytes
};

class SmtpController {
public:
    // Connects to the controller whose port the harness wrote beside the tests
    // (smtp\control.port in the test program's folder); Ok() false without one.
    SmtpController();
    ~SmtpController(); // stops the servers this object started
    SmtpController(const SmtpController&) = delete;
    SmtpController& operator=(const SmtpController&) = delete;

    bool Ok() const { return FSocket != ~static_cast<UINT_PTR>(0); }
    // A server of that mode (see smtp_controller.py) on Port (0: a free one); its port.
    int Start(const std::string& Mode, int Port = 0);
    // A free port on which nothing listens.
    int Reserve();
    void Stop(int Port);
    int Count(int Port);
    // Waits up to TimeoutMs for at least N messages; the count then.
    int WaitCount(int Port, int N, DWORD TimeoutMs = 5000);
    TReceivedMail Get(int Port, int Index);
    // DER bytes of the TLS servers' self-signed certificate.
    std::vector<BYTE> Certificate();

private:
    std::string Call(const std::string& Line);
    UINT_PTR FSocket = ~static_cast<UINT_PTR>(0);
    std::string FPending;
    std::vector<int> FStarted;
};

// A page with three images on a loopback server, the subscription manager's
// stand-in registered, and the steps that browse the main window to the page:
// the set-up of the tests that store a browsed page.
#pragma once

#include "app/Main.h"
#include "support/FakeSubscriptionMgr.h"
#include "support/HttpServer.h"
#include "support/PumpUntil.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class TServedRoad {
public:
    // The stand-in registered, the server started, the page and its images served.
    bool Start();
    // The URL cache entries of the served files deleted, the server stopped,
    // the stand-in revoked.
    void Stop();
    std::wstring PageURL() { return Server.Url("/road/page.htm"); }
    // The names of the page's images.
    static const std::vector<std::wstring>& ImageNames();

    // Browse mode from the section of the tab TabIndex, the page browsed to
    // until the view has it and is ready; false when that did not happen in time.
    bool BrowseFrom(TMainForm* Form, int TabIndex);

    FakeSubscriptionMgr Fake;
    HttpServer Server;

private:
    std::vector<std::string> FPaths;
};

/*
 * Serves a small page with three images from a local server and browses the main window to it.
 * Start adds the routes and notes each path in FPaths; Stop walks that list to delete the URL
 * cache entries, so a later run does not find them there. BrowseFrom needs a successful Start,
 * since it navigates to the served page.
 */
#include "ServedRoad.h"

#include "engine/WebView.h"

#include <wininet.h>

namespace {

// A GIF signature and 200 bytes of Tag, 206 in all, so each image has different contents.
std::string Gif(char Tag) { return std::string("GIF89a", 6) + std::string(200, Tag); }

} // namespace

const std::vector<std::wstring>& TServedRoad::ImageNames()
{
    static const std::vector<std::wstring> names = {L"a.gif", L"b.gif", L"c.gif"};
    return names;
}

bool TServedRoad::Start()
{
    if (!Fake.Register() || !Server.Start())
        return false;
    std::string body = "<html><head><title>Road</title></head><body>";
    for (char c : {'a', 'b', 'c'}) {
        const std::string name = std::string("/road/") + c + ".gif";
        Server.AddRoute(name, HttpRoute{200, {{"Content-Type", "image/gif"}}, Gif(c)});
        FPaths.push_back(name);
        body += "<img src=\"" + std::string(1, c) + ".gif\">";
    }
    body += "</body></html>";
    Server.AddRoute("/road/page.htm", HttpRoute{200, {{"Content-Type", "text/html"}}, body});
    FPaths.push_back("/road/page.htm");
    return true;
}

void TServedRoad::Stop()
{
    for (const std::string& p : FPaths)
        DeleteUrlCacheEntryW(Server.Url(p).c_str());
    FPaths.clear();
    Server.Stop();
    Fake.Revoke();
}

bool TServedRoad::BrowseFrom(TMainForm* Form, int TabIndex)
{
    Form->ViewerTabControl->SetTabIndex(TabIndex);
    Form->ViewerTabControlChange(nullptr);
    Form->BrowseBttnClick(nullptr);
    const std::wstring url = PageURL();
    Form->BrowseView()->Navigate(url);
    return PumpUntil([&] { return Form->BrowseView()->GetBrowsedURL() == url && Form->GetValid(); }, 5000);
}

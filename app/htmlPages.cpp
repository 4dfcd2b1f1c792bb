/*
 * Generates the two local HTML pages of the program by filling named fields in fixed templates and
 * saving the results beside the program. Create turns the template arrays into two string tables
 * and at once writes the about page from version data. The favorites page is written on request:
 * BuildFavoritesList walks a tree of string lists recursively and yields the nested markup for the
 * page's single field. Both writers depend on the folder and tables that Create sets up, and both
 * log an exception instead of passing it on.
 */
#include "app/htmlPages.h"

#include "classlib/SysUtils.h"
#include "foundation/Globals.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <memory>

V_CLASS_IMPL(ThtmlResources, TComponent)

ThtmlResources* htmlResources = nullptr;

namespace {

// The templates of the two tables, line by line.
const wchar_t* const AboutTemplate[] = {
    L"<!DOCTYPE HTML PUBLIC \"-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//EN\"",
    L" \"hmpro4.dtd\">",
    L"<HTML>",
    L"<HEAD>",
    L"<meta http-equiv=\"Content-Type\"",
    L"content=\"text/html; charset=iso-8859-1\">",
    L"<meta name=\"GENERATOR\" content=\"Microsoft FrontPage Express 2.0\">",
    L"<TITLE>about</TITLE>",
    L"</HEAD>",
    L"",
    L"<body background=\"background.jpg\" link=\"#0000FF\" vlink=\"#800080\">",
    L"",
    L"<TABLE WIDTH=\"100%\">",
    L"<TR>",
    L"<TD WIDTH=\"20%\">&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\" WIDTH=\"60%\"><FONT FACE=\"Arial\" SIZE=\"4\"><B>About Tomekeep</B></FONT><FONT",
    L"FACE=\"Symbol\" SIZE=\"4\"><B>&auml;</B></FONT></TD>",
    L"<TD WIDTH=\"20%\">&nbsp;</TD>",
    L"</TR>",
    L"</TABLE>",
    L"",
    L"<HR>",
    L"<P ALIGN=\"CENTER\"><IMG SRC=\"logo.gif\" WIDTH=\"132\" HEIGHT=\"93\"",
    L"ALT=\"Tomekeep Logo\"></P>",
    L"",
    L"<TABLE WIDTH=\"100%\">",
    L"<TR>",
    L"<TD WIDTH=\"20%\">&nbsp;</TD>",
    L"<TD WIDTH=\"60%\">&nbsp;</TD>",
    L"<TD WIDTH=\"20%\">&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\"><B><IMG SRC=\"tomekeep.gif\" WIDTH=\"83\" HEIGHT=\"70\"",
    L"ALIGN=\"MIDDLE\" HSPACE=\"10\"></B></TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">&nbsp;</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\"><FONT FACE=\"Arial\" SIZE=\"4\"><B>Quindle Tomekeep</B></FONT><FONT",
    L"FACE=\"Symbol\" SIZE=\"4\"><B>&auml;</B></FONT></TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">Tomekeep keeps the web pages you choose in notebooks on your own disk.</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\"><FONT FACE=\"Arial\" SIZE=\"2\">Copyright Veltrix Systems. All rights reserved.</FONT></TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">&nbsp;</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">%%version%%</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">&nbsp;</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">%%versionInfo%% </TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">%%osversion%%</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"<TR>",
    L"<TD>&nbsp;</TD>",
    L"<TD ALIGN=\"CENTER\">&nbsp;</TD>",
    L"<TD>&nbsp;</TD>",
    L"</TR>",
    L"</TABLE>",
    L"",
    L"<HR>",
    L"<TABLE WIDTH=\"100%\">",
    L"<TR>",
    L"<TD ALIGN=\"CENTER\" WIDTH=\"33%\"><FONT FACE=\"Arial\" SIZE=\"2\"><A",
    L"HREF=\"http://www.veltrix-systems.example/\">Veltrix Systems</A></FONT></TD>",
    L"<TD ALIGN=\"CENTER\" WIDTH=\"34%\"><FONT FACE=\"Arial\" SIZE=\"2\"><A",
    L"HREF=\"support.htm\">Support</A></FONT></TD>",
    L"<TD ALIGN=\"CENTER\" WIDTH=\"33%\"><FONT FACE=\"Arial\" SIZE=\"2\"><A",
    L"HREF=\"faq.htm\">FAQ</A></FONT></TD>",
    L"</TR>",
    L"</TABLE>",
    L"",
    L"<HR>",
    L"<P ALIGN=\"CENTER\"><FONT FACE=\"Arial\" SIZE=\"2\">Please send comments or",
    L"suggestions to <A HREF=\"mailto:support@veltrix-systems.example\">support@veltrix-systems.example</A></FONT></P>",
    L"",
    L"<P ALIGN=\"LEFT\">&nbsp;</P>",
    L"",
    L"</BODY>",
    L"</HTML>"
};

// The one field, %%favorites%%, receives finished markup from BuildFavoritesList, which has
// already escaped the names and URLs in it. The field name must stay the same as the one
// WriteFavoritesPage sets.
const wchar_t* const FavoritesTemplate[] = {
    L"<html>",
    L"",
    L"<head>",
    L"<meta http-equiv=\"Content-Type\"",
    L"content=\"text/html; charset=iso-8859-1\">",
    L"<meta name=\"GENERATOR\" content=\"Microsoft FrontPage Express 2.0\">",
    L"<title>User Favorites</title>",
    L"</head>",
    L"",
    L"<body background=\"background.jpg\" link=\"#0000FF\" vlink=\"#800080\">",
    L"",
    L"<h1 align=\"center\"><font size=\"5\">My Favorites</font></h1>",
    L"",
    L"<hr>",
    L"",
    L"<p><font size=\"2\">%%favorites%%</font></p>",
    L"</body>",
    L"</html>"
};

// Turns one template array into a string table owned by Owner. N is deduced from the array, so
// lines can be added to or removed from a template without keeping a count anywhere.
template <size_t N> TStringTable* MakeTable(TComponent* Owner, const wchar_t* Name, const wchar_t* const (&Lines)[N])
{
    auto* t = VNew<TStringTable>(Owner);
    t->SetName(Name);
    TStringList lines;
    for (const wchar_t* l : Lines)
        lines.Add(l);
    t->SetRawStrings(lines);
    return t;
}

} // namespace

// Works character by character into a new string, so the & of a reference it has just produced is
// not escaped again: A&B becomes A&amp;B. The quote has to be replaced too, because
// BuildFavoritesList puts URLs inside a double-quoted href.
std::wstring HTMLEscape(const std::wstring& Text)
{
    std::wstring r;
    r.reserve(Text.size());
    for (wchar_t c : Text) {
        switch (c) {
        case L'&': r += L"&amp;"; break;
        case L'<': r += L"&lt;"; break;
        case L'>': r += L"&gt;"; break;
        case L'"': r += L"&quot;"; break;
        default: r += c; break;
        }
    }
    return r;
}

// Recurses once per folder level, and each level returns either a complete <ul> block or nothing.
// A null List adds nothing, which also covers a folder whose object is not a string list, since
// the dynamic_cast then gives null.
void BuildFavoritesList(std::wstring& Output, TStringList* List)
{
    if (!List)
        return;
    // Sorting happens in two temporary lists, so the caller's list keeps its order. The folder
    // entries carry along the pointers to their sub-lists for the recursion below.
    auto folders = std::make_unique<TStringList>();
    auto links = std::make_unique<TStringList>();
    folders->SetSorted(true);
    links->SetSorted(true);
    for (int k = 0; k < List->Count(); ++k) {
        // The object alone tells the kinds apart: an entry with one is a folder, an entry without
        // one is a "name=URL" link.
        if (List->Objects(k))
            folders->Add(List->Strings(k), List->Objects(k));
        else
            links->Add(List->Strings(k));
    }
    std::wstring part;
    for (int k = 0; k < folders->Count(); ++k) {
        std::wstring sub;
        BuildFavoritesList(sub, dynamic_cast<TStringList*>(folders->Objects(k)));
        // The nested list goes inside the folder's own <li>. A folder whose sub-list came back
        // empty is dropped here, so a chain of empty folders vanishes level by level.
        if (!sub.empty())
            part += Format(L"<li>%s\r\n", {HTMLEscape(folders->Strings(k))}) + sub + L"</li>\r\n";
    }
    for (int k = 0; k < links->Count(); ++k) {
        std::wstring name = links->Names(k);
        std::wstring url = links->Values(name);
        part += Format(L"<li><a href=\"%s\">%s</a></li>\r\n", {HTMLEscape(url), HTMLEscape(name)});
    }
    // The <ul> is added only around real content; callers rely on an untouched Output to recognize
    // an empty folder.
    if (!part.empty())
        Output += L"<ul>\r\n" + part + L"</ul>\r\n";
}

void ThtmlResources::Create(TComponent* AOwner)
{
    TComponent::Create(AOwner);
    // Folder and both tables must be set before FormCreate, because WriteAboutPage uses them
    // straight away.
    Folder = AppFolder();
    HTMLAbout = MakeTable(this, L"HTMLAbout", AboutTemplate);
    HTMLFavorites = MakeTable(this, L"HTMLFavorites", FavoritesTemplate);
    // The first instance becomes the global one; a later instance leaves the pointer alone.
    if (!htmlResources)
        htmlResources = this;
    FormCreate();
}

ThtmlResources::~ThtmlResources()
{
    // Clears the global pointer only when it refers to this object, so destroying another instance
    // does not unregister the current one.
    if (htmlResources == this)
        htmlResources = nullptr;
}

void ThtmlResources::FormCreate() { WriteAboutPage(); }

void ThtmlResources::WriteAboutPage()
{
    // Create reaches this code through FormCreate, so an exception let out here would break the
    // construction of the form.
    try {
        TFileVersionInfo info;
        ReadFileVersionInfo(GetModuleFileNameText(nullptr), info);
        // The field names match the %%...%% marks in AboutTemplate. With major 4, minor 2, release
        // 1 and build 37, versionInfo reads "Version 4.2, Release 1, Build 37".
        HTMLAbout->SetField(L"version", L"Product Version: " + info.ProductVersion);
        HTMLAbout->SetField(L"versionInfo", Format(L"Version %d.%d, Release %d, Build %d",
                                                   {info.Major, info.Minor, info.Release, info.Build}));
        HTMLAbout->SetField(L"osversion", Format(L"%s  Version %d.%d, Build %d",
                                                 {PlatformIDName(OSVersion.Platform), OSVersion.Major,
                                                  OSVersion.Minor, OSVersion.Build}));
        HTMLAbout->SaveToFile(Folder + L"about.htm");
    } catch (...) {
        SQALogError(L"Unable to write ProgInfo.HTM");
    }
}

void ThtmlResources::WriteFavoritesPage(TStringList* FolderList)
{
    try {
        // Starts empty because BuildFavoritesList appends. With a null or empty FolderList it
        // stays empty, and the page is still written, without a list.
        std::wstring output;
        BuildFavoritesList(output, FolderList);
        HTMLFavorites->SetField(L"favorites", output);
        HTMLFavorites->SaveToFile(Folder + L"favorites.htm");
    } catch (...) {
        SQALogError(L"Unable to write Favorites.HTM");
    }
}

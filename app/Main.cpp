// The main window: its components, life cycle and menus (see Main.h). The
// view modes and the document, timer and special-notebook operations are in
// MainViews.cpp, MainDocuments.cpp and MainCommands.cpp.
#include "app/Main.h"
#include "app/host.h"
#include "app/ProgramServer.h"
#include "app/Favorites.h"

#include "app/MainRes.h"
#include "app/preferenceDlg.h"
#include "app/splashscreen.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "engine/InetUtility.h"
#include "engine/PageCapture.h"
#include "engine/Subscription.h"
#include "engine/WebView.h"
#include "foundation/AppException.h"
#include "foundation/Globals.h"
#include "foundation/SQASupport.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

V_CLASS_IMPL(TMainForm, TExtensionHostForm)
V_CLASS_IMPL(EMainForm, Exception)

TMainForm* MainForm = nullptr;
// May be null: FormCreate sets its filter only when the object is there.
TAppException* AppExceptionObject = nullptr;

namespace {

[[noreturn]] void ProcessHalt(int ExitCode) { ExitProcess(static_cast<UINT>(ExitCode)); }

// What HaltProgram calls to end the process. A procedure set in its place may return, which
// ProcessHalt does not.
THaltProc HaltProc = &ProcessHalt;

} // namespace

THaltProc SetHaltProc(THaltProc Proc)
{
    THaltProc old = HaltProc;
    // Null brings ProcessHalt back, so HaltProc is never null and HaltProgram calls it without a
    // check. The old procedure is the answer, so that a caller can put it back.
    HaltProc = Proc ? Proc : &ProcessHalt;
    return old;
}

std::wstring ResStr(unsigned Id)
{
    const wchar_t* text = nullptr;
    // With a buffer size of 0 LoadStringW copies nothing and stores a pointer to the resource's
    // own text instead. That text need not end in a null, so the string is built from the length
    // n. An unknown Id gives 0 and so an empty string.
    int n = LoadStringW(HInstance, Id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

// ---- Handlers by name ---------------------------------------------------------------------------

TMainFormHandler TMainForm::FindHandler(const std::wstring& Name)
{
    // Built at the first call. The names are those used by the component table and the menu
    // resource, and letter case counts. A handler missing here raises no error at start: Bind
    // notes its name and the event stays unset, so a new handler needs a row as well as its
    // method.
    static const std::map<std::wstring, TMainFormHandler> handlers = {
        {L"BrowseBttnClick", &TMainForm::BrowseBttnClick},
        {L"ClipButtonClicked", &TMainForm::ClipButtonClicked},
        {L"CurrentPage", &TMainForm::CurrentPage},
        {L"FileDefaultClick", &TMainForm::FileDefaultClick},
        {L"FileExitClick", &TMainForm::FileExitClick},
        {L"FileMenuClick", &TMainForm::FileMenuClick},
        {L"FileOpenClick", &TMainForm::FileOpenClick},
        {L"FilePrefFontClickHandler", &TMainForm::FilePrefFontClickHandler},
        {L"FilePrefFontShow", &TMainForm::FilePrefFontShow},
        {L"FilePrefRelativeFilePathsClick", &TMainForm::FilePrefRelativeFilePathsClick},
        {L"FilePrefSetClick", &TMainForm::FilePrefSetClick},
        {L"FilePreferencesClick", &TMainForm::FilePreferencesClick},
        {L"FileSettingsReleaseCacheClick", &TMainForm::FileSettingsReleaseCacheClick},
        {L"FirstPage", &TMainForm::FirstPage},
        {L"FormResize", &TMainForm::FormResize},
        {L"GoMenuClick", &TMainForm::GoMenuClick},
        {L"GoSearchClick", &TMainForm::GoSearchClick},
        {L"GoToURLPrompt", &TMainForm::GoToURLPrompt},
        {L"HelpAbout", &TMainForm::HelpAbout},
        {L"HelpMenuClick", &TMainForm::HelpMenuClick},
        {L"HelpShowClick", &TMainForm::HelpShowClick},
        {L"LinkBack", &TMainForm::LinkBack},
        {L"LinkForward", &TMainForm::LinkForward},
        {L"OnUpdateTimer", &TMainForm::OnUpdateTimer},
        {L"Offline", &TMainForm::Offline},
        {L"OnlineButtonClicked", &TMainForm::OnlineButtonClicked},
        {L"PageBack", &TMainForm::PageBack},
        {L"PageFontShow", &TMainForm::PageFontShow},
        {L"PageForward", &TMainForm::PageForward},
        {L"PageMenuClick", &TMainForm::PageMenuClick},
        {L"PagePopupFontClickHandler", &TMainForm::PagePopupFontClickHandler},
        {L"PagePrintClick", &TMainForm::PagePrintClick},
        {L"ReadBttnClick", &TMainForm::ReadBttnClick},
        {L"Refresh", &TMainForm::Refresh},
        {L"SearchBttnClick", &TMainForm::SearchBttnClick},
        {L"SectionFontClickHandler", &TMainForm::SectionFontClickHandler},
        {L"SectionFontShow", &TMainForm::SectionFontShow},
        {L"SectionMenuClick", &TMainForm::SectionMenuClick},
        {L"SetPageID", &TMainForm::SetPageID},
        {L"SetSectionID", &TMainForm::SetSectionID},
        {L"Stop", &TMainForm::Stop},
        {L"StoreButtonClicked", &TMainForm::StoreButtonClicked},
        {L"SubscribeButtonClicked", &TMainForm::SubscribeButtonClicked},
        {L"SubscribeButtonDropDownClick", &TMainForm::SubscribeButtonDropDownClick},
        {L"TOCBttnClick", &TMainForm::TOCBttnClick},
        {L"TabMenuPopup", &TMainForm::TabMenuPopup},
        {L"ViewMenuClick", &TMainForm::ViewMenuClick},
        {L"ViewerTabControlChange", &TMainForm::ViewerTabControlChange},
    };
    auto it = handlers.find(Name);
    return it == handlers.end() ? nullptr : it->second;
}

namespace {

// Binds a handler of the window by name to an event; an unknown name is kept
// in Unbound.
void Bind(TMainForm* Form, TNotifyEvent& Event, const std::wstring& Name, std::vector<std::wstring>* Unbound)
{
    // An empty name means that no handler is wanted, so it isn't noted as unbound.
    if (Name.empty())
        return;
    if (TMainFormHandler h = TMainForm::FindHandler(Name)) {
        // The event keeps the plain Form pointer, so it must not fire once the window is gone.
        Event = [Form, h](TObject* Sender) { (Form->*h)(Sender); };
        return;
    }
    if (Unbound)
        Unbound->push_back(Name);
}

// ---- The component table ----------------------------------------------------------------------

// One component of the window: its name, its parent (empty: the window), how
// it is made and stored, its alignment and size, and its other properties.
struct TComponentDef {
    const wchar_t* Name;
    const wchar_t* Parent;
    // Makes the component and stores it in the window's field for it; the rows use instances of
    // the Make template below.
    TComponent* (*Make)(TMainForm* Form);
    TAlign Align;
    // 0 means "no size of its own"; CreateComponents then starts from 60.
    int Width, Height;
    // Called for every row without a null check, after the parent, the alignment and OnClick are
    // set; a row with nothing to add names NoSetup.
    void (*Setup)(TMainForm* Form, TComponent* C);
    // A name for FindHandler, or null. It is looked at for controls only, not for timers, dialogs
    // or image lists.
    const wchar_t* OnClick;
};

// The field is a template argument, so each row gets a plain function of its own that fits the
// table: Make<TLabel, &F::lbPageNumber> makes a label and stores it in Form->lbPageNumber.
template <class T, T* TMainForm::*Member> TComponent* Make(TMainForm* Form)
{
    T* c = VNew<T>(Form);
    Form->*Member = c;
    return c;
}

void NoSetup(TMainForm*, TComponent*) {}

// A white label in the window's font ("MS Sans Serif", height -18).
void WindowFontLabel(TMainForm*, TComponent* C)
{
    // The casts in the setup functions are unchecked: the class must be the one that the row's
    // Make creates, or one of its bases.
    auto* l = static_cast<TLabel*>(C);
    l->SetFont(L"MS Sans Serif", -18, clWhite);
    l->SetTransparent(true);
}

void TransparentPanel(TMainForm*, TComponent* C) { static_cast<TVPanel*>(C)->SetTransparent(true); }

// A mode button: icon only (its picture from the resources), bevel shown, radio group 1.
template <const wchar_t* Hint, const wchar_t* Picture> void ModeButton(TMainForm*, TComponent* C)
{
    auto* b = static_cast<TVExplorerButton*>(C);
    b->SetGroupIndex(1);
    b->SetHint(Hint);
    // The two options are added to those the button already has, rather than replacing them.
    b->SetOptions(b->Options() | ButtonOptions({boIconOnly, boShowBevel}));
    TBitmap picture;
    picture.LoadFromResourceName(HInstance, Picture);
    b->SetBitmap(&picture);
}

// Named arrays, because a string literal can't be a template argument and ModeButton takes its
// hint and picture that way.
constexpr wchar_t HintTOC[] = L"View Table of Contents";
constexpr wchar_t HintRead[] = L"Read";
constexpr wchar_t HintBrowse[] = L"Browse";
constexpr wchar_t HintSearch[] = L"Search";
constexpr wchar_t PictureTOC[] = L"BTN_TOC";
constexpr wchar_t PictureRead[] = L"BTN_READ";
constexpr wchar_t PictureBrowse[] = L"BTN_BROWSE";
constexpr wchar_t PictureSearch[] = L"BTN_SEARCH";

// An image list of 16 x 16 images from a strip in the resources, transparent
// where the strip has the colour of its bottom-left pixel.
template <const wchar_t* Strip> void ImageStrip(TMainForm*, TComponent* C)
{
    auto* list = static_cast<TImageList*>(C);
    TBitmap strip;
    strip.LoadFromResourceName(HInstance, Strip);
    // The size comes before the strip, since AddMasked cuts the strip into images of the list's
    // current width: a strip 64 wide gives four.
    list->SetSize(16, 16);
    list->AddMasked(&strip, strip.Canvas()->Pixel(0, strip.Height() - 1));
}

constexpr wchar_t StripTOCImages[] = L"TOC_IMAGES";
constexpr wchar_t StripTOCStates[] = L"TOC_STATES";

void Caption(TComponent* C, const wchar_t* Text) { static_cast<TControl*>(C)->SetCaption(Text); }

using F = TMainForm;

// Containers first, each before what it holds; edge-aligned controls in the
// order in which they take their strips.
const TComponentDef ComponentDefs[] = {
    {L"Background", L"", Make<TVPanel, &F::Background>, alClient, 0, 0, NoSetup, nullptr},
    {L"PanelControls", L"Background", Make<TVPanel, &F::PanelControls>, alBottom, 0, 80, TransparentPanel, nullptr},
    {L"panelPageNavigate", L"PanelControls", Make<TVPanel, &F::panelPageNavigate>, alRight, 270, 0,
     TransparentPanel, nullptr},
    {L"VPanel5", L"PanelControls", Make<TVPanel, &F::VPanel5>, alLeft, 300, 0, TransparentPanel, nullptr},
    {L"lbPageNumber", L"PanelControls", Make<TLabel, &F::lbPageNumber>, alClient, 0, 0,
     [](F* f, TComponent* c) {
         WindowFontLabel(f, c);
         static_cast<TLabel*>(c)->SetAlignment(taCenter);
     },
     nullptr},
    {L"bttnHome", L"panelPageNavigate", Make<TVExplorerButton, &F::bttnHome>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"First"); }, L"FirstPage"},
    {L"bttnPreviousPage", L"panelPageNavigate", Make<TVExplorerButton, &F::bttnPreviousPage>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"Previous"); }, L"PageBack"},
    {L"bttnNextPage", L"panelPageNavigate", Make<TVExplorerButton, &F::bttnNextPage>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"Next"); }, L"PageForward"},
    {L"bttnShowCurrent", L"panelPageNavigate", Make<TVExplorerButton, &F::bttnShowCurrent>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"Return"); }, L"CurrentPage"},
    {L"bttnClipStatic", L"VPanel5", Make<TVExplorerButton, &F::bttnClipStatic>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"Store"); }, L"StoreButtonClicked"},
    {L"bttnClipBookmark", L"VPanel5", Make<TVExplorerButton, &F::bttnClipBookmark>, alLeft, 60, 60,
     [](F*, TComponent* c) { Caption(c, L"Clip"); }, L"ClipButtonClicked"},
    {L"BttnClipOnLine", L"VPanel5", Make<TVExplorerButton, &F::BttnClipOnLine>, alLeft, 60, 60,
     [](F*, TComponent* c) {
         Caption(c, L"Current");
         static_cast<TControl*>(c)->SetVisible(false);
     },
     L"OnlineButtonClicked"},
    {L"bttnClipSubscribe", L"VPanel5", Make<TVExplorerButton, &F::bttnClipSubscribe>, alLeft, 60, 60,
     [](F* f, TComponent* c) {
         Caption(c, L"Deliver");
         auto* b = static_cast<TVExplorerButton*>(c);
         b->SetVisible(false);
         // The table has a column for OnClick only, so the button's second event is connected
         // here.
         b->OnDropDownClick = [f](TObject* s) { f->SubscribeButtonDropDownClick(s); };
     },
     L"SubscribeButtonClicked"},
    {L"PanelTopMargin", L"Background", Make<TVPanel, &F::PanelTopMargin>, alTop, 0, 106, TransparentPanel, nullptr},
    {L"panelLinkControls", L"PanelTopMargin", Make<TVPanel, &F::panelLinkControls>, alLeft, 29, 0,
     TransparentPanel, nullptr},
    {L"VPanel4", L"PanelTopMargin", Make<TVPanel, &F::VPanel4>, alRight, 345, 0, TransparentPanel, nullptr},
    {L"panelStatus", L"PanelTopMargin", Make<TVPanel, &F::panelStatus>, alClient, 0, 0, TransparentPanel, nullptr},
    {L"lbStatusLine3", L"panelStatus", Make<TLabel, &F::lbStatusLine3>, alBottom, 0, 28, WindowFontLabel, nullptr},
    {L"lbStatusLine2", L"panelStatus", Make<TLabel, &F::lbStatusLine2>, alBottom, 0, 28, WindowFontLabel, nullptr},
    {L"lbStatusLine1", L"panelStatus", Make<TLabel, &F::lbStatusLine1>, alBottom, 0, 28, WindowFontLabel, nullptr},
    {L"panelRightTop", L"VPanel4", Make<TVPanel, &F::panelRightTop>, alRight, 53, 56, TransparentPanel, nullptr},
    {L"BusyIndicator", L"panelRightTop", Make<TAnimateBmp, &F::BusyIndicator>, alClient, 0, 0,
     [](F*, TComponent* c) {
         auto* a = static_cast<TAnimateBmp*>(c);
         a->SetCols(22);
         a->SetInterval(75);
         a->SetActive(true);
     },
     nullptr},
    {L"bttnBack", L"VPanel4", Make<TVExplorerButton, &F::bttnBack>, alLeft, 0, 0,
     [](F*, TComponent* c) { Caption(c, L"Back"); }, L"LinkBack"},
    {L"bttnForward", L"VPanel4", Make<TVExplorerButton, &F::bttnForward>, alLeft, 0, 0,
     [](F*, TComponent* c) { Caption(c, L"Forward"); }, L"LinkForward"},
    {L"bttnStop", L"VPanel4", Make<TVExplorerButton, &F::bttnStop>, alLeft, 0, 0,
     [](F*, TComponent* c) { Caption(c, L"Stop"); }, L"Stop"},
    {L"bttnRefresh", L"VPanel4", Make<TVExplorerButton, &F::bttnRefresh>, alLeft, 0, 0,
     [](F*, TComponent* c) { Caption(c, L"Refresh"); }, L"Refresh"},
    {L"bttnTOC", L"VPanel4", Make<TVExplorerButton, &F::bttnTOC>, alLeft, 0, 0,
     [](F* f, TComponent* c) {
         ModeButton<HintTOC, PictureTOC>(f, c);
         // Comes after ModeButton has put the button into group 1: of the four mode buttons this
         // one starts pressed.
         static_cast<TVExplorerButton*>(c)->SetDown(true);
     },
     L"TOCBttnClick"},
    {L"bttnRead", L"VPanel4", Make<TVExplorerButton, &F::bttnRead>, alLeft, 0, 0, ModeButton<HintRead, PictureRead>,
     L"ReadBttnClick"},
    {L"bttnBrowse", L"VPanel4", Make<TVExplorerButton, &F::bttnBrowse>, alLeft, 0, 0, ModeButton<HintBrowse, PictureBrowse>,
     L"BrowseBttnClick"},
    {L"bttnSearch", L"VPanel4", Make<TVExplorerButton, &F::bttnSearch>, alLeft, 0, 0, ModeButton<HintSearch, PictureSearch>,
     L"SearchBttnClick"},
    {L"panelLeftMargin", L"Background", Make<TVPanel, &F::panelLeftMargin>, alLeft, 29, 0, TransparentPanel,
     nullptr},
    {L"panelRightMargin", L"Background", Make<TVPanel, &F::panelRightMargin>, alRight, 11, 0, TransparentPanel,
     nullptr},
    {L"ViewerTabControl", L"Background", Make<TVTabControl, &F::ViewerTabControl>, alClient, 0, 0,
     [](F* f, TComponent* c) {
         auto* t = static_cast<TVTabControl*>(c);
         t->SetColor(clSilver);
         t->Font()->SetName(L"Arial");
         t->Font()->SetHeight(-15);
         t->Font()->SetColor(clBlack);
         t->SetTabActiveColor(clSilver);
         TFont active;
         active.SetName(L"Arial");
         active.SetHeight(-15);
         active.SetColor(RGB(255, 0, 0));
         active.SetStyle(fsUnderline);
         t->SetTabActiveFont(&active);
         t->SetTabHeight(20);
         t->SetTabIconJustification(ijDefault);
         t->SetTabJustification(tjRightText);
         t->SetTabPosition(tpRight);
         t->SetTransparent(true);
         t->SetPopupMenu(f->TabMenu);
     },
     nullptr},
    {L"CacheHolder", L"ViewerTabControl", Make<TPanel, &F::CacheHolder>, alClient, 0, 0,
     [](F*, TComponent* c) {
         auto* p = static_cast<TPanel*>(c);
         p->SetColor(clWhite);
         p->SetCaption(L"Loading...");
     },
     nullptr},
    {L"PageMask", L"CacheHolder", Make<TPanel, &F::PageMask>, alClient, 0, 0,
     [](F*, TComponent* c) {
         auto* p = static_cast<TPanel*>(c);
         p->SetColor(clWhite);
         p->SetCaption(L"Please Wait While Your Page is loaded");
         p->SetVisible(false);
     },
     nullptr},
    {L"TOCPage", L"ViewerTabControl", Make<TPanel, &F::TOCPage>, alClient, 0, 0,
     [](F*, TComponent* c) { static_cast<TPanel*>(c)->SetColor(clWhite); }, nullptr},
    {L"TOCImages", L"", Make<TImageList, &F::TOCImages>, alNone, 0, 0, ImageStrip<StripTOCImages>, nullptr},
    {L"TOCStates", L"", Make<TImageList, &F::TOCStates>, alNone, 0, 0, ImageStrip<StripTOCStates>, nullptr},
    {L"UpdateTimer", L"", Make<TTimer, &F::UpdateTimer>, alNone, 0, 0,
     [](F* f, TComponent* c) {
         auto* t = static_cast<TTimer*>(c);
         // Off while the window is being built; StartUp sets the interval and calls
         // StartUpdateTimer as its last step.
         t->SetEnabled(false);
         t->SetOnTimer([f](TObject* s) { f->OnUpdateTimer(s); });
     },
     nullptr},
    {L"OpenFileDlg", L"", Make<TOpenDialog, &F::OpenFileDlg>, alNone, 0, 0,
     [](F*, TComponent* c) {
         auto* d = static_cast<TOpenDialog*>(c);
         d->Title = L"Open Notebook";
         d->Filter = L"Notebook|*.tmk";
         // Only an existing file can be picked. The folder to begin in is set by StartUp, once the
         // document folder has been checked.
         d->Options = ofHideReadOnly | ofExtensionDifferent | ofPathMustExist | ofFileMustExist;
     },
     nullptr},
    {L"SaveFileDlg", L"", Make<TSaveDialog, &F::SaveFileDlg>, alNone, 0, 0,
     [](F*, TComponent* c) {
         auto* d = static_cast<TSaveDialog*>(c);
         d->Title = L"Save Notebook As";
         d->Filter = L"Notebook|*.tmk";
         // The extension the system appends (the form's "*.tmk" would be appended as written).
         d->DefaultExt = L"tmk";
         d->Options = ofOverwritePrompt | ofHideReadOnly | ofExtensionDifferent | ofCreatePrompt;
     },
     nullptr},
    {L"FavoritesMon", L"", Make<TDirMon, &F::FavoritesMon>, alNone, 0, 0,
     [](F*, TComponent* c) {
         static_cast<TDirMon*>(c)->SetNotifyFilter(DirMonBit(dmcFileName) | DirMonBit(dmcDirName) |
                                                    DirMonBit(dmcLastWrite));
     },
     nullptr},
    {L"AppProp", L"", Make<TAppControl, &F::AppProp>, alNone, 0, 0,
     [](F* f, TComponent* c) {
         auto* a = static_cast<TAppControl*>(c);
         // One instance: a later start hands its command line over and ends.
         a->SetOnlyOne(true);
         a->SetTitle(L"Quindle Tomekeep");
         a->SetHintPause(1000);
         a->SetShowHint(true);
         a->SetTrayHint(L"Tip");
         a->OnStartUp = [f] { f->StartUp(); };
         a->SetOnShutdown([f] { f->Shutdown(); });
         a->OnCommand = [f](const std::wstring& Params) { f->DoCommands(Params); };
         a->OnDisplayChange = [f](TObject* s) { f->DisplayChange(s); };
         a->SetOnHint([f](TObject* s) { f->ShowHint(s); });
         // Loaded comes after the properties and events are in place. The row itself stands last
         // in the table, because StartUp, connected above, uses the timer, the dialogs and other
         // components from the rows before it.
         a->Loaded();
     },
     nullptr},
};

// The menu components named by the resource: they are made before the table
// (the tab control names TabMenu).
struct TMenuDef {
    const wchar_t* Name;
    TComponent* (*Make)(TMainForm* Form);
};
// These names are also the ones that a line without indent in the menu resource may give:
// LoadMenus looks the menu up by name and throws when there is none.
const TMenuDef MenuDefs[] = {
    {L"MainMenu", Make<TMainMenu, &F::MainMenu>},
    {L"TabMenu", Make<TPopupMenu, &F::TabMenu>},
    {L"TOCPopUpMenu", Make<TPopupMenu, &F::TOCPopUpMenu>},
    {L"SubscribePopupMenu", Make<TPopupMenu, &F::SubscribePopupMenu>},
};

// The menu items that the window keeps a field for.
struct TItemField {
    const wchar_t* Name;
    TMenuItem* TMainForm::*Member;
};
// A row here makes its item compulsory: LoadMenus throws when the resource has no item of that
// name. Code that uses these fields can therefore rely on them after CreateComponents.
const TItemField ItemFields[] = {
    {L"FileMenu", &F::FileMenu},
    {L"mi_FileOffline", &F::mi_FileOffline},
    {L"mi_FileOfflineSeparator", &F::mi_FileOfflineSeparator},
    {L"mi_FilePrefFont", &F::mi_FilePrefFont},
    {L"mi_FilePrefRelativeFilePaths", &F::mi_FilePrefRelativeFilePaths},
    {L"ViewMenu", &F::ViewMenu},
    {L"mi_ViewTOC", &F::mi_ViewTOC},
    {L"mi_ViewRead", &F::mi_ViewRead},
    {L"mi_ViewBrowse", &F::mi_ViewBrowse},
    {L"mi_ViewSearch", &F::mi_ViewSearch},
    {L"mi_ViewHelp", &F::mi_ViewHelp},
    {L"GoMenu", &F::GoMenu},
    {L"mi_GoPage", &F::mi_GoPage},
    {L"mi_GoCurrentPage", &F::mi_GoCurrentPage},
    {L"mi_GoFirstPage", &F::mi_GoFirstPage},
    {L"mi_GoNextPage", &F::mi_GoNextPage},
    {L"mi_GoPreviousPage", &F::mi_GoPreviousPage},
    {L"mi_GoURL", &F::mi_GoURL},
    {L"mi_GoFavorite", &F::mi_GoFavorite},
    {L"mi_GoLinkFwd", &F::mi_GoLinkFwd},
    {L"mi_GoLinkBack", &F::mi_GoLinkBack},
    {L"mi_GoStop", &F::mi_GoStop},
    {L"SectionMenu", &F::SectionMenu},
    {L"mi_SectionFont", &F::mi_SectionFont},
    {L"mi_SectionID", &F::mi_SectionID},
    {L"PageMenu", &F::PageMenu},
    {L"mi_PageRefresh", &F::mi_PageRefresh},
    {L"mi_PageFont", &F::mi_PageFont},
    {L"mi_PagePrint", &F::mi_PagePrint},
    {L"mi_PageID", &F::mi_PageID},
    {L"HelpMenu", &F::HelpMenu},
    {L"mi_HelpShow", &F::mi_HelpShow},
    {L"mi_HelpAbout", &F::mi_HelpAbout},
};

// Empty fields are kept, so that each field stays at its position: "a||b" gives "a", "" and "b", a
// bar at the end adds an empty field, and an empty line gives one empty field.
std::vector<std::wstring> SplitFields(const std::wstring& Line)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    for (;;) {
        size_t bar = Line.find(L'|', start);
        out.push_back(Line.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos)
            return out;
        start = bar + 1;
    }
}

} // namespace

// ---- Creation ----------------------------------------------------------------------------------

TMainForm::~TMainForm()
{
    delete FFavorites;
    FFavorites = nullptr;
    // Only the window that MainForm points to clears it, so that destroying a second window leaves
    // the pointer to the first.
    if (MainForm == this)
        MainForm = nullptr;
}

// The order matters: the base class first, then the components and menus, then the events, and
// FormCreate last, since it uses Background and PageMask.
void TMainForm::Create(TComponent* AOwner)
{
    TExtensionHostForm::Create(AOwner);
    // The first window made takes the global pointer; a later one leaves it alone.
    if (!MainForm)
        MainForm = this;
    SetName(L"MainForm");
    SetCaption(ResStr(IDS_MAIN_CAPTION));
    // 900 x 700, centred on the screen.
    const int w = 900, h = 700;
    // On a screen of 1920 x 1080 this gives left 510 and top 190.
    SetBounds((GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h);
    CreateComponents();
    // Only now is there a menu to attach: CreateComponents made MainMenu and filled it from the
    // resource.
    SetMenu(MainMenu);
    OnCloseQuery = [this](TObject* S, bool& CanClose) { FormCloseQuery(S, CanClose); };
    OnClose = [this](TObject* S, TCloseAction& Action) { FormClose(S, Action); };
    // Connected after the components exist, so that the SetBounds above can't reach FormResize
    // while the fields are still null.
    OnResize = [this](TObject* S) { FormResize(S); };
    FormCreate(this);
}

// Makes the menus, fills them from the resource, then walks the component table from top to bottom
// and connects the events that have no column there. A wrong parent name or a faulty menu resource
// throws EMainForm, which ends the creation of the window.
void TMainForm::CreateComponents()
{
    for (const TMenuDef& d : MenuDefs)
        d.Make(this)->SetName(d.Name);
    LoadMenus();
    for (const TComponentDef& d : ComponentDefs) {
        TComponent* c = d.Make(this);
        // Named at once, because later rows find their parent by this name through FindComponent.
        c->SetName(d.Name);
        if (auto* control = dynamic_cast<TControl*>(c)) {
            TWinControl* parent = this;
            // An empty parent name leaves the window itself as parent. A name that isn't found, or
            // that belongs to something other than a TWinControl, gives null and so the exception
            // below; a row placed above its parent's row fails in this way.
            if (*d.Parent)
                parent = dynamic_cast<TWinControl*>(FindComponent(d.Parent));
            if (!parent)
                throw EMainForm(Format(L"no parent %s for %s", {d.Parent, d.Name}));
            // The size is set before the alignment, which takes the strip's thickness from it.
            // PanelControls with 0 and 80 starts as 60 x 80; alBottom keeps the 80 and stretches
            // the 60 to the parent's width.
            control->SetBounds(0, 0, d.Width ? d.Width : 60, d.Height ? d.Height : 60);
            control->SetParent(parent);
            control->SetAlign(d.Align);
            if (d.OnClick)
                Bind(this, control->OnClick, d.OnClick, &FUnboundHandlers);
        }
        // Runs for components that aren't controls too, and last, so that a setup function can
        // change what was set above.
        d.Setup(this, c);
    }
    // Connected after the loop, so that nothing done to the tab control during setup is reported
    // as a change of tab.
    ViewerTabControl->OnChange = [this](TObject* S) { ViewerTabControlChange(S); };
    TabMenu->OnPopup = [this](TObject* S) { TabMenuPopup(S); };
    CreateTOCComponents();
}

// Builds the menus from an indented text. A line without indent names one of the menus; a line
// with indent is an item, two spaces for each level. An item has up to seven fields parted by
// bars: name, caption, group index, handler, flags, tag and hint.
void TMainForm::LoadMenus()
{
    // Each of the three steps runs only if the one before gave something, so a failure anywhere
    // ends in the one exception below.
    HRSRC res = FindResourceW(HInstance, L"TMAINFORM_MENUS", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL mem = res ? LoadResource(HInstance, res) : nullptr;
    const char* data = mem ? static_cast<const char*>(LockResource(mem)) : nullptr;
    if (!data)
        throw EMainForm(L"menu resource TMAINFORM_MENUS missing");
    std::string text(data, SizeofResource(HInstance, res));
    // Cuts the text at the first null, if it has one. Without a null, find gives npos and substr
    // keeps the whole text.
    text = text.substr(0, text.find('\0'));

    std::vector<TMenuItem*> levels; // the last item of each level
    TMenu* menu = nullptr;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.empty())
            continue;
        size_t indent = raw.find_first_not_of(' ');
        std::wstring line = FromAnsi(raw.substr(indent));
        if (indent == 0) {
            menu = dynamic_cast<TMenu*>(FindComponent(line));
            if (!menu)
                throw EMainForm(L"menu resource names an unknown menu " + line);
            // With no level open, the first item of the new menu must have depth 1.
            levels.clear();
            continue;
        }
        // Integer division: an indent of 2 gives depth 1, an indent of 4 depth 2, and an odd
        // indent counts as the even one below it.
        size_t depth = indent / 2;
        // An item may stand at most one level below the item before it. After an item of depth 2
        // levels has two entries, so depth 3 is accepted and depth 4 throws. An item before the
        // first menu line throws too.
        if (!menu || depth < 1 || depth > levels.size() + 1)
            throw EMainForm(L"menu resource line out of place: " + line);
        std::vector<std::wstring> f = SplitFields(line);
        // Fields left out at the end of a line become empty and any beyond the seventh are
        // dropped, so that f[0] to f[6] can be read without a check.
        f.resize(7);
        auto* item = VNew<TMenuItem>(this);
        item->SetName(f[0]);
        item->SetCaption(f[1]);
        // An item of depth 1 goes to the menu's root. A deeper one goes under the last item one
        // level up: depth 3 takes levels[1], the latest item of depth 2.
        TMenuItem* parent = depth == 1 ? menu->Items() : levels[depth - 2];
        parent->Add(item);
        // An empty or unreadable number counts as 0. The value must lie between 0 and 255, as the
        // cast keeps only the low eight bits: 256 would become 0.
        item->SetGroupIndex(static_cast<uint8_t>(StrToIntDef(f[2], 0)));
        // An unknown handler name doesn't stop the loading; it is noted in FUnboundHandlers and
        // the item stays without a click event.
        Bind(this, item->OnClick, f[3], &FUnboundHandlers);
        // The fifth field holds letters in any order: R makes a radio item, C checks it, H hides
        // it. "RC" gives a checked radio item that is visible.
        item->SetRadioItem(f[4].find(L'R') != std::wstring::npos);
        item->SetChecked(f[4].find(L'C') != std::wstring::npos);
        item->SetVisible(f[4].find(L'H') == std::wstring::npos);
        if (!f[5].empty())
            item->SetTag(StrToIntDef(f[5], 0));
        item->SetHint(f[6]);
        // Closes this depth and all deeper ones, then opens this item. With levels holding A and
        // its child B, a new item C of depth 1 leaves only C, so that the next item of depth 2
        // goes under C and not under A.
        levels.resize(depth - 1);
        levels.push_back(item);
    }
    // Done after the whole text has been read, as the items may stand there in any order.
    for (const TItemField& i : ItemFields) {
        auto* item = dynamic_cast<TMenuItem*>(FindComponent(i.Name));
        if (!item)
            throw EMainForm(Format(L"menu item %s missing from the menu resource", {i.Name}));
        this->*i.Member = item;
    }
}

TPreferences* TMainForm::GetPreferences() { return AppPreferences; }

TCustomExtensionHost* TMainForm::CreateHost()
{
    return VAutoNew<TNotebookHost>(static_cast<TCustomExtensionHostForm*>(this));
}

void TMainForm::RegisterMenus(TCustomExtensionHost* Host)
{
    TExtensionHostForm::RegisterMenus(Host);
    Host->RegisterMenu(L"TOCPopUpMenu", TOCPopUpMenu);
    // The host knows this menu as "TabPopUpMenu", which isn't the component's own name, "TabMenu".
    // Code that asks the host for it needs the name given here.
    Host->RegisterMenu(L"TabPopUpMenu", TabMenu);
}

void TMainForm::UserInfo(std::wstring& Text) { Text = AppPreferences->GetUserName(); }

void TMainForm::LogHeader() { SQALogConfiguration(); }

// ---- Life cycle --------------------------------------------------------------------------------

void TMainForm::FormCreate(TObject*)
{
    FFavoritesPath.clear();
    FRelativePaths = false;
    // The settings object must exist before the window is created: it is used here without a null
    // check.
    AppPreferences->Load();
    SetupBackground();
    PageMask->Hide();
    if (AppExceptionObject)
        AppExceptionObject->SetFilter([this](Exception& E) { return HandleAppException(E); });
}

// Shrinks the window to the screen where it is larger, and loads the background that suits the
// colour depth. FormCreate calls it once and DisplayChange after each change of the display, so it
// must bear being run again. It doesn't enlarge the window when the screen grows.
void TMainForm::SetupBackground()
{
    bool changed = false;
    // A width of 0 or less counts as unknown and changes nothing. A screen 800 wide narrows the
    // window from 900 to 800; one 1920 wide leaves it as it is. The height is treated in the same
    // way.
    if (ScreenMetrics.Width > 0 && ScreenMetrics.Width < Width()) {
        SetWidth(ScreenMetrics.Width);
        changed = true;
    }
    if (ScreenMetrics.Height > 0 && ScreenMetrics.Height < Height()) {
        SetHeight(ScreenMetrics.Height);
        changed = true;
    }
    Background->Picture()->LoadFromResourceName(HInstance,
                                                ScreenMetrics.ColorDepth < 9 ? L"BACKGROUND_16" : L"BACKGROUND_256");
    Background->Invalidate();
    // One call after both sizes are settled, so that the layout is worked out from the final width
    // and height.
    if (changed)
        FormResize(this);
}

// The filter that FormCreate gives to AppExceptionObject. True means that the exception has been
// dealt with: errors from page capture and subscription refresh, and classes derived from them,
// are only logged. For all others the answer is false.
bool TMainForm::HandleAppException(Exception& E)
{
    if (dynamic_cast<ENotebookObjCapture*>(&E) || dynamic_cast<ESubscriptionRefresh*>(&E)) {
        SQALogException(this, &E);
        return true;
    }
    return false;
}

void TMainForm::HaltProgram()
{
    // A second call while the first is still at work, such as one set off by disconnecting the
    // extensions, returns at once.
    if (FHalting)
        return;
    FHalting = true;
    // The host must not be destroyed with active sinks: disconnect first.
    if (FHost)
        FHost->DisconnectAll();
    // Reached again only when SetHaltProc has installed a procedure that returns; the flag is then
    // cleared, so that a later call works in full.
    HaltProc(1);
    FHalting = false;
}

void TMainForm::StartUp()
{
    // 1. Hidden until the first command has been handled.
    Hide();
    SQALog(L"TMainForm.StartUp: window hidden");
    // 2. The host, the built-in and then the registered extensions.
    TExtensionHostForm::StartUp();
    SQALog(L"TMainForm.StartUp: extensions loaded");
    // 3.
    ShowSplash();
    // 4. A browser class must exist.
    if (!IE4Present && !IE3Present) {
        Application->MessageBox(ResStr(IDS_NO_IE), Application->Title(), MB_OK | MB_ICONERROR);
        SQALogError(L"No version if IE found at startup");
        HaltProgram();
        // Needed for a halt procedure that returns: without a browser none of the steps below may
        // run.
        return;
    }
    SQALog(L"TMainForm.StartUp: browser found");
    // 5. The favorites: the menu, the page and the folder's monitor.
    StartFavorites();
    SQALog(L"TMainForm.StartUp: favorites read");
    // 6. The web cache.
    FWebCache = VNew<TWebCache>();
    FWebCache->OnShowMask = [this](TObject* Sender, bool Show) { ShowPageMask(Sender, Show); };
    // Applies the stored cache size once. The change handler set further down takes care of later
    // changes only.
    SetCacheCapacityLimited(AppPreferences->GetInteger(psCacheSize));
    SQALog(L"TMainForm.StartUp: web cache created");
    // 7. Settings change handlers.
    AppPreferences->SetOnChange(psScaleFactor, [this](int) { ScaleFactorChanged(); });
    // Set after the cache has been made, so that no change of its size can be reported while
    // FWebCache is still null.
    AppPreferences->SetOnChange(psCacheSize, [this](int) { CacheSizeChanged(); });
    // 8. The special notebooks.
    CreateHelp();
    CreateBrowse();
    CreateSearch();
    CreateClip();
    SQALog(L"TMainForm.StartUp: special notebooks loaded");
    // 9.
    FCanZoom = false;
    FCanPrint = false;
    FViewMgr = cVMNone;
    // One tick a second. The timer is still disabled here; it starts with the last step.
    UpdateTimer->SetInterval(1000);
    // 10.
    CheckFolders();
    if (FHalting)
        return;
    SQALog(L"TMainForm.StartUp: folders checked");
    // 11.
    std::wstring docs = AppPreferences->GetString(psDocDirectory);
    // The setting was read after CheckFolders, because that may have replaced it with the fallback
    // folder. An empty setting means the current folder.
    if (docs.empty())
        docs = GetCurrentDir();
    OpenFileDlg->InitialDir = docs;
    SaveFileDlg->InitialDir = docs;
    // 12.
    StartUpdateTimer();
    SQALog(L"TMainForm.StartUp: update timer started");
}

// Makes sure that the folder named by Setting exists, in two rounds. The first tries the stored
// folder and creates it if need be. If that fails, the user is warned and the fallback below the
// program's folder is tried in the same way. If that fails too, the program is halted; the false
// answer reaches the caller only when the halt procedure returns.
bool TMainForm::CheckFolder(int Setting, const wchar_t* Fallback, unsigned FirstId, unsigned SecondId,
                            const wchar_t* Logged)
{
    std::wstring folder = AppPreferences->GetString(Setting);
    if (DirectoryExists(folder))
        return true;
    // The outcome isn't taken from this call: the DirectoryExists after it decides.
    ForceDirectories(folder);
    if (DirectoryExists(folder))
        return true;
    Application->MessageBox(ResStr(FirstId), Application->Title(), MB_OK | MB_ICONWARNING);
    // The two parts are simply joined, so ProgramFolder must end in a backslash: "C:\App\" and
    // "notebooks\" give "C:\App\notebooks\".
    folder = ProgramFolder() + Fallback;
    // The setting names the fallback from here on, so that later readers such as StartUp get the
    // folder that is really used.
    AppPreferences->SetString(Setting, folder);
    if (DirectoryExists(folder))
        return true;
    ForceDirectories(folder);
    if (DirectoryExists(folder))
        return true;
    Application->MessageBox(ResStr(SecondId), Application->Title(), MB_OK | MB_ICONERROR);
    SQALogError(Logged);
    HaltProgram();
    return false;
}

std::wstring TMainForm::ProgramFolder() const { return AppFolder(); }

void TMainForm::CheckFolders()
{
    // Once the document folder has failed for good the program is being halted, so the data folder
    // isn't tried and the user gets no second round of messages.
    if (!CheckFolder(psDocDirectory, L"notebooks\\", IDS_NO_DOC_FOLDER, IDS_NO_DOC_FOLDER_FATAL,
                     L"failed to find document directory"))
        return;
    CheckFolder(psDataDirectory, L"data\\", IDS_NO_DATA_FOLDER, IDS_NO_DATA_FOLDER_FATAL,
                L"failed to find data directory");
}

// The order counts: if ProgramServerCanClose says no, && skips SaveChangesPrompt, and the user
// isn't asked to save for a closing that won't take place.
void TMainForm::FormCloseQuery(TObject*, bool& CanClose)
{
    // An automation client's program asks first; then the save question.
    CanClose = ProgramServerCanClose() && SaveChangesPrompt();
}

// Takes everything down in a fixed order: first what could still work on the pages is stopped,
// then everything is saved, and only then are the views, the cache, the favorites and the
// notebooks freed. A new step that reads a notebook belongs before the freeing.
void TMainForm::FormClose(TObject*, TCloseAction&)
{
    Hide();
    // Stopped before the saving, so that no tick works on a notebook that is being saved or freed.
    StopUpdateTimer();
    // No capture may touch a page while it is saved and freed: captures still
    // running are stopped (a page left unstored is captured again when its
    // notebook is next opened).
    StopCaptureThreads();
    // The three saves stand before the first freeing, as they need the notebooks and settings
    // whole.
    SaveClipFile();
    AutoSave();
    AppPreferences->Save();
    CloseDocumentViews();
    // 6. The favorites tree and the table of contents' nodes join with their units.
    if (FWebCache) {
        // Cleared before Release, so that the cache is emptied here whether or not this was the
        // last reference to it.
        FWebCache->Clear();
        FWebCache->Release();
        FWebCache = nullptr;
    }
    FreeFavorites();
    // The monitor goes with the tree (freeing it is the only way to stop it):
    // a change reported from now on, or already waiting in the queue, must not
    // read the folder into a closed window again.
    delete FavoritesMon;
    FavoritesMon = nullptr;
    if (FDocument)
        FreeAndNilChecked(FDocument);
    // The special notebooks' sections go after the open document. Any of them may be null, for
    // instance when the start broke off before they were made; FreeSection passes over those.
    FreeSection(FHelpSection);
    FreeSection(FSearchSection);
    FreeSection(FBrowseSection);
    FreeSection(FClipSection);
}

// Takes the caller's field by reference, so that the field itself becomes null and a second call
// does nothing.
void TMainForm::FreeSection(TSection*& Section)
{
    if (Section)
        FreeAndNilChecked(Section);
}

void TMainForm::Shutdown()
{
    Hide();
    TExtensionHostForm::Shutdown();
}

void TMainForm::DisplayChange(TObject*)
{
    SQALogTime();
    SQALog(L"Display changed");
    SQALogDisplay();
    SetupBackground();
    // Windows sends WM_DISPLAYCHANGE to top-level windows only, so the direct children get it from
    // here. Both parameters are 0: a child must ask for the new size and colour depth itself.
    // HandleAllocated is checked first, so that a control without a window doesn't get one just
    // for this message.
    for (int k = 0; k < ControlCount(); ++k)
        if (auto* w = dynamic_cast<TWinControl*>(Controls(k)); w && w->HandleAllocated())
            SendMessageW(w->Handle(), WM_DISPLAYCHANGE, 0, 0);
    Invalidate();
}

void TMainForm::ShowHint(TObject*) {}

/*
 * Supplies the Store and Restore commands of the Page menu as an extension with a hidden form. The
 * server's Initialize creates the form, which builds its menu from a table; Connect must then
 * obtain the host before a handler can run. Opening the Page menu sets the state of both commands
 * from the host's properties, and clicking one calls back into the host. GetAttachType tells which
 * items are mere parents for merging.
 */
#include "app/FullsetFeatures.h"
#include "app/BasicFeatures.h"
#include "app/FeatureMenus.h"
#include "classlib/Dialogs.h"
#include "foundation/SQATrace.h"

V_CLASS_IMPL(TFullsetFeaturesForm, TSimpleExtensionForm)
V_CLASS_IMPL(TFullsetFeatures, TSimpleExtensionSrvr)

const wchar_t* const SRestoreFailed =
    L"The URL that this entry referred to is not available at this time so the page has not been restored.  "
    L"The page is no longer stored but still retains the reference in case the page becomes avaolable in the "
    L"future";

using namespace feature;

namespace {

enum { vmNone = 0, vmRead = 1, vmBrowse = 4, vmSearch = 5 };

using F = TFullsetFeaturesForm;

// A parent must stand above its children, because BuildFeatureItems looks it up among the items
// already built and throws when it isn't there. Names used here must match those passed to Item
// and listed in GetAttachType.
const std::vector<TFeatureItem<F>>& FormTable()
{
    static const std::vector<TFeatureItem<F>> table = {
        {L"FileMenu", L"", L"&File", 0, scNone, nullptr},
        {L"mi_FilePreferences", L"FileMenu", L"&Settings", 90, scNone, nullptr},
        {L"EditMenu", L"", L"&Edit", 1, scNone, nullptr},
        {L"SectionMenu", L"", L"&Section", 20, scNone, nullptr},
        {L"PageMenu", L"", L"&Page", 30, scNone, &F::PageMenuClick},
        {L"mi_PageClip", L"PageMenu", L"Store", 10, scNone, &F::PageClipClick},
        {L"mi_PageRestore", L"PageMenu", L"Restore", 70, scNone, &F::PageRestoreClick},
        {L"HelpMenu", L"", L"&Help", 254, scNone, nullptr},
    };
    return table;
}

} // namespace

TFullsetFeaturesForm::~TFullsetFeaturesForm() { ReleaseHost(FNotebookHost); }

void TFullsetFeaturesForm::InitializeForm()
{
    FMenu = VNew<TMainMenu>(this);
    FMenu->SetName(L"Menu");
    SetMenu(FMenu);
    FItems = BuildFeatureItems<F>(this, {{L"", FMenu}}, FormTable());
}

bool TFullsetFeaturesForm::Connect(TVExtension* Extension)
{
    // The host is taken first; without one the base class's Connect is not called and the result
    // is false.
    return TakeHost(FNotebookHost, Extension) && TSimpleExtensionForm::Connect(Extension);
}

ExtensionMenuAttachType TFullsetFeaturesForm::GetAttachType(TMenuItem* Item)
{
    static const wchar_t* const parents[] = {L"FileMenu",    L"mi_FilePreferences", L"EditMenu",
                                             L"SectionMenu", L"PageMenu",           L"HelpMenu"};
    // The listed names are menus that hold other items; a command such as mi_PageClip falls
    // through to maReplace.
    for (const wchar_t* p : parents)
        if (Item->Name() == p)
            return maParent;
    return maReplace;
}

void TFullsetFeaturesForm::PageMenuClick(TObject*)
{
    TMenuItem* store = Item(L"mi_PageClip");
    TMenuItem* restore = Item(L"mi_PageRestore");
    // Both start disabled, so the cases below only need to enable, and an unlisted view leaves
    // them disabled.
    store->SetVisible(true);
    store->SetEnabled(false);
    restore->SetVisible(true);
    restore->SetEnabled(false);
    INotebookHost* h = FNotebookHost;
    // With Valid true, NotStatic false and BrowseOffPage true, Store is enabled; in vmRead the
    // same BrowseOffPage keeps Restore disabled.
    auto storable = [h] {
        return Bool(h, &INotebookHost::get_Valid) &&
               (Bool(h, &INotebookHost::get_NotStatic) || Bool(h, &INotebookHost::get_BrowseOffPage));
    };
    switch (Long(h, &INotebookHost::get_ViewMgr)) {
    case vmNone:
        SQAUnexpected(L"TFullsetFeaturesForm", L"PageMenuClick", L"", L"No view selected");
        break;
    case vmRead:
        store->SetEnabled(storable());
        restore->SetEnabled(!Bool(h, &INotebookHost::get_Empty) && !Bool(h, &INotebookHost::get_BrowseOffPage) &&
                            Bool(h, &INotebookHost::get_CanRestore));
        break;
    case vmBrowse:
    case vmSearch:
        store->SetEnabled(storable());
        break;
    default:
        break;
    }
}

void TFullsetFeaturesForm::PageClipClick(TObject*)
{
    // The host's own current mode is read and handed back to it; a failing result from either call
    // is raised as an error.
    const long mode = Long(FNotebookHost, &INotebookHost::get_ClipMode);
    Call(FNotebookHost->ClipPage(2, mode));
}

void TFullsetFeaturesForm::PageRestoreClick(TObject*)
{
    // Call turns a failing result into an exception, so a refused restore ends here as a warning
    // instead of leaving the handler.
    try {
        Call(FNotebookHost->RestorePage());
    } catch (...) {
        MessageDlg(SRestoreFailed, mtWarning, mbOK);
    }
}

void TFullsetFeatures::Initialize()
{
    // The form is created without an owner and handed to the server through SetForm.
    TSimpleExtensionSrvr::Initialize();
    SetForm(VNew<TFullsetFeaturesForm>(nullptr));
}

bool TFullsetFeatures::GetInterface(const GUID& IID, void** Obj) const
{
    // Only IFullsetFeatures is answered here; other interfaces go to the base class. The cast
    // drops const because callers receive a modifiable interface pointer.
    if (!Obj)
        return false;
    if (IsEqualGUID(IID, IID_IFullsetFeatures))
        return AnswerPart(static_cast<IFullsetFeatures*>(const_cast<TFullsetFeatures*>(this)), Obj);
    return TSimpleExtensionSrvr::GetInterface(IID, Obj);
}

TComObjectFactory& FullsetFeaturesFactory()
{
    // Constructed on the first call and shared by later ones; the lambda makes a new server object
    // each time it runs.
    static TComObjectFactory f(CLSID_FullsetFeatures,
                               [] { return static_cast<TAutoObject*>(new TFullsetFeatures()); }, ciInternal,
                               L"FullsetFeaturesObject");
    return f;
}

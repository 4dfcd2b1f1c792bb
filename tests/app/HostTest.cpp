// The notebook host of the running main window: reached through the host's
// identity, each member forwarding to the window; values out of range and
// members that need a page view with none refused with an automation error;
// and a host made by an outside client through the class factory, which has no
// main window and fails every member.
#include "app/host.h"
#include "MainFormFixture.h"

#include "classlib/SysUtils.h"
#include "engine/WebCache.h"

namespace {

template <class I> I* Query(IUnknown* From, REFIID IID)
{
    I* i = nullptr;
    EXPECT_EQ(S_OK, From->QueryInterface(IID, reinterpret_cast<void**>(&i)));
    return i;
}

std::wstring Take(BSTR B)
{
    std::wstring s = B ? std::wstring(B, SysStringLen(B)) : std::wstring();
    SysFreeString(B);
    return s;
}

class HostTest : public MainFormTest {
public:
    void Start()
    {
        MakeWindow();
        Form->RealHost = true;
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        Host = Query<INotebookHost>(Form->HostReference(), IID_INotebookHost);
        Cache = Query<ICache>(Form->HostReference(), IID_ICache);
    }
    void TearDown() override
    {
        if (Host)
            Host->Release();
        if (Cache)
            Cache->Release();
        MainFormTest::TearDown();
    }
    INotebookHost* Host = nullptr;
    ICache* Cache = nullptr;
};

} // namespace

TEST_F(HostTest, MembersReachTheWindowAndRefuseWhatIsOutOfRange)
{
    Start();
    ASSERT_NE(nullptr, Host);
    // Both built-in extensions are connected to the program's own host.
    EXPECT_EQ(2, Form->Host()->Sinks()->Count());
    ISQA* sqa = Query<ISQA>(Form->HostReference(), IID_ISQA);
    ASSERT_NE(nullptr, sqa);
    sqa->Release();

    long mode = -1;
    ASSERT_EQ(S_OK, Host->put_ViewMgr(cVMTOC));
    ASSERT_EQ(S_OK, Host->get_ViewMgr(&mode));
    EXPECT_EQ(cVMTOC, mode);
    // The table of contents has no tab selected and no page view.
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(S_OK, Host->get_TabViewSelected(&b));
    EXPECT_EQ(VARIANT_TRUE, b);
    EXPECT_EQ(S_OK, Host->get_EnableCopy(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    const HRESULT noView[] = {Host->get_Valid(&b), Host->get_Empty(&b), Host->get_NotStatic(&b),
                              Host->get_BrowseOffPage(&b), Host->get_CanRestore(&b), Host->ClipPage(2, 0),
                              Host->UpdatePage(), Host->RemovePage(), Host->RestorePage()};
    for (HRESULT hr : noView)
        EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(S_OK, Host->CopySelection()); // never fails towards the caller
    // The tree's members act on the table of contents directly.
    EXPECT_EQ(S_OK, Host->get_TOCIsEditing(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    EXPECT_EQ(S_OK, Host->get_TOCHasSelection(&b));
    EXPECT_EQ(b != VARIANT_FALSE, Form->TOCView->Selected() != nullptr);
    EXPECT_EQ(S_OK, Host->get_CanPaste(&b));
    EXPECT_EQ(S_OK, Host->TOCEditUndo()); // no label being edited: nothing happens
    EXPECT_EQ(S_OK, Host->TOCEditPaste());

    // Out of range: refused, nothing changes.
    EXPECT_EQ(E_INVALIDARG, Host->put_ViewMgr(6));
    EXPECT_EQ(E_INVALIDARG, Host->put_ViewMgr(-1));
    ASSERT_EQ(S_OK, Host->get_ViewMgr(&mode));
    EXPECT_EQ(cVMTOC, mode);
    // The mode is the value's low byte.
    EXPECT_EQ(S_OK, Host->put_ViewMgr(0x100 + cVMRead));
    ASSERT_EQ(S_OK, Host->get_ViewMgr(&mode));
    EXPECT_EQ(cVMRead, mode);
    EXPECT_EQ(S_OK, Host->get_TabViewSelected(&b));
    EXPECT_EQ(VARIANT_FALSE, b);
    EXPECT_EQ(E_INVALIDARG, Host->ClipPage(14, 0));
    EXPECT_EQ(E_INVALIDARG, Host->ClipPage(-1, 0));

    // The document path is only remembered: nothing is opened, saved or moved.
    BSTR path = nullptr;
    ASSERT_EQ(S_OK, Host->get_DocumentPath(&path));
    const std::wstring old = Take(path);
    const std::wstring other = Scratch + L"elsewhere.tmk";
    BSTR o = SysAllocString(other.c_str());
    EXPECT_EQ(S_OK, Host->put_DocumentPath(o));
    SysFreeString(o);
    EXPECT_EQ(other, Form->DocumentPath());
    EXPECT_FALSE(FileExists(other));
    VARIANT_BOOL named = VARIANT_TRUE;
    EXPECT_EQ(S_OK, Host->put_FileNamed(VARIANT_FALSE));
    EXPECT_EQ(S_OK, Host->get_FileNamed(&named));
    EXPECT_EQ(VARIANT_FALSE, named);
    EXPECT_FALSE(Form->Named());

    // The cache: capacity through the window, flush by level.
    long n = 0;
    EXPECT_EQ(S_OK, Cache->put_Capacity(3));
    EXPECT_EQ(S_OK, Cache->get_Capacity(&n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(3, Form->WebCache()->GetCapacity());
    EXPECT_EQ(E_INVALIDARG, Cache->put_Capacity(0));
    EXPECT_EQ(3, Form->WebCache()->GetCapacity());
    EXPECT_EQ(S_OK, Cache->Flush(cPRIORITY_HOLD));
    EXPECT_EQ(S_OK, Cache->get_Size(&n));
    EXPECT_GE(n, 0);
    EXPECT_EQ(S_OK, Cache->Log());
    EXPECT_NE(std::wstring::npos, Sandbox->ReadLog().find(L"Cache"));
    CloseWindow();
}

TEST_F(HostTest, AHostMadeByTheClassFactoryFailsEveryMember)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        INotebookHost* h = nullptr;
        NotebookHostFactory().CreateObject(IID_INotebookHost, reinterpret_cast<void**>(&h));
        ASSERT_NE(nullptr, h);
        ICache* c = Query<ICache>(h, IID_ICache);
        ASSERT_NE(nullptr, c);
        long l = 0;
        VARIANT_BOOL b = 0;
        BSTR s = nullptr;
        BSTR t = SysAllocString(L"x");
        const HRESULT results[] = {
            h->ClipPage(2, 0), h->get_ClipMode(&l), h->RestorePage(), h->get_BrowseOffPage(&b),
            h->get_NotStatic(&b), h->get_CanRestore(&b), h->get_ViewMgr(&l), h->put_ViewMgr(1), h->get_Empty(&b),
            h->get_Valid(&b), h->FileOpen(t), h->OpenFileDialog(&s), h->FileMerge(t), h->get_DocumentPath(&s),
            h->put_DocumentPath(t), h->RevertDocument(t), h->get_FileNamed(&b), h->put_FileNamed(-1),
            h->DocumentSaveAs(t), h->SaveFileDialog(t, t, &s), h->SectionSaveAs(t), h->get_RelativePaths(&b),
            h->put_RelativePaths(-1), h->get_TOCHasSelection(&b), h->get_TOCIsEditing(&b), h->get_CanPaste(&b),
            h->get_TabViewSelected(&b), h->get_EnableCopy(&b), h->TOCEditUndo(), h->TOCEditCopy(),
            h->CopyToClipboard(), h->CopySelection(), h->CutToClipboard(), h->TOCEditCut(), h->Paste(),
            h->TOCEditPaste(), h->TOCEditDelete(), h->Delete(), h->TOCEditSelection(), h->NewSection(),
            h->NewSectionFromHere(), h->DeleteSection(), h->get_CurrentSectionTitle(&s),
            h->put_CurrentSectionTitle(t), h->UpdatePage(), h->RemovePage(), h->get_CurrentPageTitle(&s),
            h->put_CurrentPageTitle(t), h->UpdateStatus(), c->get_Size(&l), c->Log(), c->Flush(cPRIORITY_HOLD),
            c->get_Capacity(&l), c->put_Capacity(2),
        };
        SysFreeString(t);
        int k = 0;
        for (HRESULT hr : results)
            EXPECT_TRUE(FAILED(hr)) << "member " << k++;
        EXPECT_EQ(nullptr, s);
        c->Release();
        h->Release();
    }
    CoUninitialize();
}

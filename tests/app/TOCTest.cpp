// The table of contents of the main window: the tree mirrors the clippings and
// the notebook, cut/copy/paste go through the real system clipboard in the
// notebook format (and CF_TEXT), and drags run through the tree's real OLE drop
// target with the keys of a copy or a move.
#include "MainFormFixture.h"

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "foundation/DataObject.h"
#include "foundation/Globals.h"
#include "foundation/Utility.h"
#include "support/ClipboardLock.h"

#include <gmock/gmock.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

using TBytes = std::vector<unsigned char>;

// The whole notebook (and the clippings) as bytes of the file format.
TBytes TreeBytes(TNotebookObj* Obj)
{
    TMemoryStream s;
    Obj->SaveToStream(&s);
    const auto* p = static_cast<const unsigned char*>(s.Memory());
    return TBytes(p, p + s.Size());
}

// The block the clipboard holds under Format (empty when none).
TBytes ClipboardBlock(UINT Format)
{
    TBytes out;
    if (!OpenClipboard(nullptr))
        return out;
    if (HANDLE h = GetClipboardData(Format)) {
        if (const void* p = GlobalLock(h)) {
            const auto* b = static_cast<const unsigned char*>(p);
            out.assign(b, b + GlobalSize(h));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

void PutClipboardText(const std::string& Text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, Text.size() + 1);
    memcpy(GlobalLock(h), Text.c_str(), Text.size() + 1);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

// The 32-bit pixels of a rectangle of W x H, top-down (0x00RRGGBB each).
struct TPixels {
    int W = 0, H = 0;
    std::vector<uint32_t> P;
    uint32_t At(int X, int Y) const
    {
        return X >= 0 && Y >= 0 && X < W && Y < H ? P[static_cast<size_t>(Y) * W + X] & 0xFFFFFF : 0xFF000000;
    }
};

// Paints into a fresh W x H memory bitmap filled with Ground and reads it back.
template <class Paint> TPixels Render(int W, int H, COLORREF Ground, Paint&& Draw)
{
    TPixels out;
    out.W = W;
    out.H = H;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, W, H};
    HBRUSH b = CreateSolidBrush(Ground);
    FillRect(dc, &all, b);
    DeleteObject(b);
    Draw(dc);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    out.P.assign(p, p + static_cast<size_t>(W) * H);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return out;
}

// Image K of a list: its colour where it is opaque (drawn alike on black and on
// white), 0xFF000000 where it is transparent.
std::vector<uint32_t> ListImage(HIMAGELIST List, int K)
{
    auto on = [&](COLORREF Ground) {
        return Render(16, 16, Ground, [&](HDC Dc) { ImageList_Draw(List, K, Dc, 0, 0, ILD_TRANSPARENT); });
    };
    const TPixels black = on(RGB(0, 0, 0)), white = on(RGB(255, 255, 255));
    std::vector<uint32_t> out(256);
    for (int k = 0; k < 256; ++k)
        out[k] = black.At(k % 16, k / 16) == white.At(k % 16, k / 16) ? black.At(k % 16, k / 16) : 0xFF000000;
    return out;
}

bool ShowsImage(const TPixels& Shot, int X, int Y, const std::vector<uint32_t>& Image)
{
    for (int k = 0; k < 256; ++k)
        if (Image[k] != 0xFF000000 && Shot.At(X + k % 16, Y + k / 16) != Image[k])
            return false;
    return true;
}

// The images of List that the tree shows left of a node's text (where its
// state and normal images lie), by index: each found at most once.
std::vector<int> ImagesLeftOf(const TPixels& Shot, const RECT& Text, const RECT& Row, HIMAGELIST List)
{
    std::vector<int> found;
    for (int k = 0; k < ImageList_GetImageCount(List); ++k) {
        const std::vector<uint32_t> image = ListImage(List, k);
        bool opaque = false;
        for (uint32_t c : image)
            opaque = opaque || c != 0xFF000000;
        bool shown = false;
        for (int y = Row.top; opaque && !shown && y + 16 <= Row.bottom; ++y)
            for (int x = std::max(0, static_cast<int>(Text.left) - 56); !shown && x + 16 <= Text.left; ++x)
                shown = ShowsImage(Shot, x, y, image);
        if (shown)
            found.push_back(k);
    }
    return found;
}

class TOCTest : public MainFormTest {
public:
    void SetUp() override
    {
        MainFormTest::SetUp();
        MakeWindow();
        const std::wstring doc = WriteNotebook(L"toc.tmk", {3, 2, 0});
        AppPreferences->SetString(psDefaultDoc, doc);
        ASSERT_TRUE(RunStartUp());
        FirstCommand();
        PumpMessages();
        ASSERT_EQ(cVMTOC, Form->GetViewMgr());
        // Two clipped pages, the first with a frame.
        TSection* clip = Form->ClipSection();
        for (int k = 1; k <= 2; ++k) {
            TPage* p = clip->AddPage();
            p->SetURL(Format(L"http://clip.test/c%d.htm", {k}));
            p->SetDocTitle(Format(L"Clip %d", {k}));
        }
        static_cast<TPageObj*>(clip->Page(0)->AddChild())->SetURL(L"http://clip.test/frame.htm");
        Form->RebuildTOC();
    }

    // The tree and the tabs list the clippings and the notebook's sections in
    // order, each section node its pages in order.
    void ExpectTreeMirrorsNotebook()
    {
        std::vector<TSection*> sections{Form->ClipSection()};
        for (int k = 0; k < Form->Document()->ChildCount(); ++k)
            sections.push_back(Section(k));
        TTreeNode* n = Form->TOCView->Items()->GetFirstNode();
        for (TSection* s : sections) {
            ASSERT_NE(n, nullptr) << "no node for " << testing::PrintToString(s->Name());
            EXPECT_EQ(n->Data(), static_cast<void*>(s));
            EXPECT_EQ(n->Text(), s->Name());
            ASSERT_EQ(n->Count(), s->PageCount()) << testing::PrintToString(s->Name());
            for (int p = 0; p < s->PageCount(); ++p)
                EXPECT_EQ(n->Item(p)->Data(), static_cast<void*>(s->Page(p)));
            n = n->GetNextSibling();
        }
        EXPECT_EQ(n, nullptr) << "a node without a section";
        ASSERT_EQ(Form->ViewerTabControl->TabCount(), static_cast<int>(sections.size()));
        for (size_t k = 0; k < sections.size(); ++k) {
            auto* v = dynamic_cast<TSectionView*>(Form->ViewerTabControl->TabObject(static_cast<int>(k)));
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->Section(), sections[k]);
            EXPECT_EQ(Form->ViewerTabControl->Tabs()->Strings(static_cast<int>(k)), sections[k]->Name());
        }
    }

    // The screen point in the middle of Obj's label.
    POINTL PointOn(TNotebookObj* Obj)
    {
        TTreeNode* n = NodeOf(Obj);
        EXPECT_NE(n, nullptr);
        RECT r = n ? n->DisplayRect(true) : RECT{};
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(Form->TOCView->Handle(), &p);
        return {p.x, p.y};
    }

    std::wstring URLs(TSection* S)
    {
        std::wstring out;
        for (int k = 0; k < S->PageCount(); ++k)
            out += (k ? L" " : L"") + S->Page(k)->FullURL();
        return out;
    }
};

} // namespace

TEST_F(TOCTest, TheTreeListsTheClippingsAndTheSectionsWithTheirPagesAndImages)
{
    ExpectTreeMirrorsNotebook();
    TTreeNode* clip = NodeOf(Form->ClipSection());
    EXPECT_TRUE(clip->Expanded());
    // Images: a section with pages (expanded), one without, a page.
    Form->TOCViewGetImageIndex(Form->TOCView, clip);
    EXPECT_EQ(2, clip->ImageIndex());
    EXPECT_EQ(3, clip->SelectedIndex());
    TTreeNode* empty = NodeOf(Section(2));
    EXPECT_EQ(6, empty->ImageIndex());
    EXPECT_EQ(7, empty->SelectedIndex());
    clip->Collapse(false);
    Form->TOCViewGetImageIndex(Form->TOCView, clip);
    EXPECT_EQ(4, clip->ImageIndex());
    TTreeNode* first = NodeOf(Section(0)->Page(0));
    EXPECT_EQ(2, first->StateIndex()) << "its section's current page";
    EXPECT_EQ(1, NodeOf(Section(0)->Page(1))->StateIndex());

    // A title of 300 characters shows its first 250 after a rebuild.
    Section(1)->Page(0)->SetDocTitle(std::wstring(300, L'x'));
    Form->RebuildTOC();
    EXPECT_EQ(std::wstring(250, L'x'), NodeOf(Section(1)->Page(0))->Text());

    // Finding a section that has no node fails with the Part's message.
    auto* stray = VNew<TSection>();
    std::wstring message;
    try {
        Form->RefreshSectionNode(stray);
    } catch (EMainForm& E) {
        message = E.Message;
    }
    FreeChecked(stray);
    EXPECT_EQ(L"failed to find node for section", message);
}

TEST_F(TOCTest, ThePageHasItsPicturesAndTheTreeItsTwoImageLists)
{
    ASSERT_NE(Form->TOCImages, nullptr);
    ASSERT_NE(Form->TOCStates, nullptr);
    struct TList {
        TCustomImageList* List;
        int Count;
        WPARAM Kind;
    } lists[] = {{Form->TOCImages, 14, TVSIL_NORMAL}, {Form->TOCStates, 3, TVSIL_STATE}};
    for (const TList& l : lists) {
        SCOPED_TRACE(l.Count);
        EXPECT_EQ(l.Count, l.List->Count());
        EXPECT_EQ(16, l.List->Width());
        EXPECT_EQ(16, l.List->Height());
        EXPECT_EQ(reinterpret_cast<LRESULT>(l.List->Handle()),
                  SendMessageW(Form->TOCView->Handle(), TVM_GETIMAGELIST, l.Kind, 0));
    }
    EXPECT_EQ(Form->TOCImages, Form->TOCView->Images());
    EXPECT_EQ(Form->TOCStates, Form->TOCView->StateImages());

    // Every panel has a picture, and the pictures leave the page's layout as it
    // was: the strips' heights and widths and the holes' sizes (0: set by alignment).
    struct TPanelCase {
        TVPanel* Panel;
        int Width, Height;
    } panels[] = {{Form->TOCBKTop, 0, 44},   {Form->VPanel2, 0, 0},     {Form->VPanel3, 106, 0},
                  {Form->TOCBKBottom, 0, 49}, {Form->VPanel1, 106, 0},   {Form->TOCBKLeft, 100, 0},
                  {Form->TopHole, 0, 60},    {Form->MiddleHole, 100, 58}, {Form->BottomHole, 100, 61},
                  {Form->TOCBKMid, 0, 0}};
    for (const TPanelCase& c : panels) {
        SCOPED_TRACE(testing::PrintToString(c.Panel->Name()));
        ASSERT_NE(c.Panel->Picture(), nullptr);
        EXPECT_FALSE(c.Panel->Picture()->Empty());
        if (c.Width) {
            EXPECT_EQ(c.Width, c.Panel->Width());
        }
        if (c.Height) {
            EXPECT_EQ(c.Height, c.Panel->Height());
        }
    }
    EXPECT_EQ(L"Table Of Contents", Form->VPanel2->Caption());
}

TEST_F(TOCTest, ANodeOfEachKindDrawsItsImageAndItsStateImage)
{
    // Pages of the four update kinds; the first page of the first section is
    // its current one; the second section collapsed, the third without pages.
    const uint8_t kinds[] = {cUTStatic, cUTWhenNeeded, cUTFresh};
    for (int k = 0; k < 3; ++k)
        Section(0)->Page(k)->SetActiveUpdateType(kinds[k]);
    Section(1)->Page(0)->SetActiveUpdateType(cUTDaily);
    Section(1)->Page(1)->SetActiveUpdateType(cUTStatic);
    Form->RebuildTOC();
    NodeOf(Section(0))->Expand(false);
    NodeOf(Section(1))->Collapse(false);
    ASSERT_EQ(0, Section(0)->CurrentPageIndex());
    ASSERT_NE(1, Form->ClipSection()->CurrentPageIndex());

    struct TCase {
        const char* What;
        TNotebookObj* Obj;
        int Image; // the selected image is the next one
        int State; // -1: none
    } cases[] = {
        {"expanded section", Section(0), 2, -1},
        {"static page, current", Section(0)->Page(0), 0, 2},
        {"when-needed page", Section(0)->Page(1), 8, 1},
        {"fresh page", Section(0)->Page(2), 10, 1},
        {"collapsed section", Section(1), 4, -1},
        {"empty section", Section(2), 6, -1},
        {"page of another kind", Form->ClipSection()->Page(1), 12, 1},
    };
    HWND tree = Form->TOCView->Handle();
    for (const TCase& selected : cases) {
        Select(selected.Obj);
        PumpMessages();
        RECT client;
        GetClientRect(tree, &client);
        const TPixels shot = Render(client.right, client.bottom, RGB(0, 0, 0), [&](HDC Dc) {
            SendMessageW(tree, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(Dc), PRF_CLIENT | PRF_ERASEBKGND);
        });
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.What) + ", selected: " + selected.What);
            TTreeNode* n = NodeOf(c.Obj);
            ASSERT_NE(n, nullptr);
            const RECT text = n->DisplayRect(true), row = n->DisplayRect(false);
            const int image = c.Image + (&c == &selected ? 1 : 0);
            EXPECT_EQ(std::vector<int>{image}, ImagesLeftOf(shot, text, row, Form->TOCImages->Handle()));
            EXPECT_EQ(c.State < 0 ? std::vector<int>{} : std::vector<int>{c.State},
                      ImagesLeftOf(shot, text, row, Form->TOCStates->Handle()));
        }
    }
}

TEST_F(TOCTest, ASectionWithPagesAndFramesRoundTripsThroughTheClipboardByteForByte)
{
    ClipboardLock lock;
    static_cast<TPageObj*>(Section(0)->Page(1)->AddChild())->SetURL(L"http://pages.test/frame-a.htm");
    static_cast<TPageObj*>(Section(0)->Page(1)->AddChild())->SetURL(L"http://pages.test/frame-b.htm");
    Form->RebuildTOC();
    Select(Section(0));
    Form->CopyToClipboard();
    const TBytes first = ClipboardBlock(NotebookClipboardFormat);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(Form->GetCanPaste());

    // Pasted with nothing selected: a new first section with the same name and pages.
    Form->TOCView->SetSelected(nullptr);
    Form->Paste();
    ASSERT_EQ(4, Form->Document()->ChildCount());
    EXPECT_EQ(L"Section 1", Section(0)->Name());
    EXPECT_NE(Section(0), Section(1));
    EXPECT_EQ(URLs(Section(1)), URLs(Section(0)));
    ASSERT_EQ(2, Section(0)->Page(1)->ChildCount());
    EXPECT_EQ(L"http://pages.test/frame-b.htm", static_cast<TPageObj*>(Section(0)->Page(1)->Child(1))->FullURL());
    ExpectTreeMirrorsNotebook();

    // The pasted copy goes back to the clipboard as the same bytes.
    Select(Section(0));
    Form->CopyToClipboard();
    EXPECT_EQ(first, ClipboardBlock(NotebookClipboardFormat));

    // The clippings copy as a section named "NewSection"; pasted on a section
    // node it comes right after that section, with a view and a tab.
    Select(Form->ClipSection());
    Form->CopyToClipboard();
    Select(Section(1));
    Form->Paste();
    ASSERT_EQ(5, Form->Document()->ChildCount());
    EXPECT_EQ(L"NewSection", Section(2)->Name());
    EXPECT_EQ(URLs(Form->ClipSection()), URLs(Section(2)));
    EXPECT_EQ(2, Form->ClipSection()->PageCount()) << "a copy leaves the clippings";
    ExpectTreeMirrorsNotebook();
}

TEST_F(TOCTest, CutWritesTheClipboardBeforeTheObjectLeaves)
{
    ClipboardLock lock;
    TPage* page = Section(0)->Page(1);
    const std::wstring url = page->FullURL();

    // A clipboard that cannot be written (another window holds it open) leaves everything in place.
    HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(OpenClipboard(holder));
    const TBytes before = TreeBytes(Form->Document());
    Select(page);
    EXPECT_ANY_THROW(Form->CutToClipboard());
    CloseClipboard();
    DestroyWindow(holder);
    EXPECT_EQ(3, Section(0)->PageCount());
    EXPECT_EQ(before, TreeBytes(Form->Document()));
    ExpectTreeMirrorsNotebook();

    // A cut page, pasted on a section node, goes after that section's last page.
    Select(page);
    Form->CutToClipboard();
    EXPECT_EQ(2, Section(0)->PageCount());
    ExpectTreeMirrorsNotebook();
    Select(Section(1));
    Form->Paste();
    ASSERT_EQ(3, Section(1)->PageCount());
    EXPECT_EQ(url, Section(1)->LastPage()->FullURL());
    ExpectTreeMirrorsNotebook();

    // A cut section leaves the notebook, its tab and its node.
    Select(Section(1));
    Form->CutToClipboard();
    EXPECT_EQ(2, Form->Document()->ChildCount());
    ExpectTreeMirrorsNotebook();

    // Outside the table of contents the commands are reported and do nothing.
    Form->ReadBttnClick(Form->bttnRead);
    Form->CutToClipboard();
    Form->CopyToClipboard();
    EXPECT_EQ(2, Form->Document()->ChildCount());
    const std::wstring log = Sandbox->ReadLog();
    EXPECT_THAT(log, HasSubstr(L"TMainForm::Delete () \"Attempted to delete when not on TOC page\""));
    EXPECT_THAT(log, HasSubstr(L"TMainForm::Copy () \"Attempted to copy when not on TOC page\""));
}

TEST_F(TOCTest, TextOnTheClipboardPastesAsAPageOnlyWhenItIsAnAddress)
{
    ClipboardLock lock;
    struct TCase {
        const char* Text;
        bool CanPaste;
        const wchar_t* Address; // of the new last page of the second section
    } cases[] = {
        {"see http://example.test/a.htm now", true, L"http://example.test/a.htm now"},
        {"https://secure.test/b.htm", true, L"https://secure.test/b.htm"},
        {"just some words", false, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        PutClipboardText(c.Text);
        EXPECT_EQ(c.CanPaste, Form->GetCanPaste());
        const int pages = Section(1)->PageCount();
        Select(Section(1));
        Form->Paste();
        if (c.Address) {
            ASSERT_EQ(pages + 1, Section(1)->PageCount());
            EXPECT_EQ(c.Address, Section(1)->LastPage()->FullURL());
        } else {
            EXPECT_EQ(pages, Section(1)->PageCount());
        }
        ExpectTreeMirrorsNotebook();
    }
}

TEST_F(TOCTest, DragsInsideTheTreeCopyWithCtrlAndMoveWithShiftThroughItsDropTarget)
{
    IDropTarget* target = Form->TOCDropTarget();
    ASSERT_NE(target, nullptr);
    // The tree's window is registered with the system.
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(Form->TOCView->Handle(), target));

    // A drag that the tree starts on a node (as TVN_BEGINDRAG comes from the
    // control), dropped on Onto with the keys; answers the drop's effect.
    TNotebookObj* onto = nullptr;
    DWORD keys = 0, overEffect = 0;
    Form->TOCDragRunner = [&](IDataObject* Data, DWORD Allowed) {
        POINTL p = PointOn(onto);
        DWORD e = Allowed;
        EXPECT_EQ(S_OK, target->DragEnter(Data, keys | MK_LBUTTON, p, &e));
        overEffect = Allowed;
        EXPECT_EQ(S_OK, target->DragOver(keys | MK_LBUTTON, p, &overEffect));
        e = Allowed;
        EXPECT_EQ(S_OK, target->Drop(Data, keys, p, &e));
        return e;
    };
    auto drag = [&](TNotebookObj* What, TNotebookObj* Onto, DWORD Keys) {
        onto = Onto;
        keys = Keys;
        NMTREEVIEWW nm{};
        nm.hdr.hwndFrom = Form->TOCView->Handle();
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(Form->TOCView->Handle()));
        nm.hdr.code = TVN_BEGINDRAGW;
        nm.itemNew.hItem = NodeOf(What)->ItemId();
        SendMessageW(GetParent(Form->TOCView->Handle()), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    };

    // A page copied (Ctrl) onto another section's node: after its last page.
    TPage* page = Section(0)->Page(0);
    const std::wstring url = page->FullURL();
    drag(page, Section(1), MK_CONTROL);
    EXPECT_EQ(DROPEFFECT_COPY, overEffect);
    EXPECT_EQ(3, Section(0)->PageCount());
    ASSERT_EQ(3, Section(1)->PageCount());
    EXPECT_EQ(url, Section(1)->LastPage()->FullURL());
    ExpectTreeMirrorsNotebook();

    // Moved (Shift) onto a page of the empty-handed third section's neighbour:
    // right after that page; it leaves its section.
    drag(Section(0)->Page(0), Section(1)->Page(0), MK_SHIFT);
    EXPECT_EQ(DROPEFFECT_MOVE, overEffect);
    EXPECT_EQ(2, Section(0)->PageCount());
    ASSERT_EQ(4, Section(1)->PageCount());
    EXPECT_EQ(url, Section(1)->Page(1)->FullURL());
    ExpectTreeMirrorsNotebook();

    // Ctrl with Shift moves as well; a page onto its own section goes to its end.
    const std::wstring firstOfTwo = Section(0)->Page(0)->FullURL();
    drag(Section(0)->Page(0), Section(0), MK_CONTROL | MK_SHIFT);
    ASSERT_EQ(2, Section(0)->PageCount());
    EXPECT_EQ(firstOfTwo, Section(0)->LastPage()->FullURL());

    // A section copied onto another: a new section with its name and pages right after it.
    const std::wstring second = URLs(Section(1));
    drag(Section(1), Section(0), MK_CONTROL);
    ASSERT_EQ(4, Form->Document()->ChildCount());
    EXPECT_EQ(L"Section 2", Section(1)->Name());
    EXPECT_EQ(second, URLs(Section(1)));
    EXPECT_EQ(second, URLs(Section(2)));
    ExpectTreeMirrorsNotebook();

    // A section moved onto the clippings: its pages join the clippings, it goes.
    const std::wstring clipped = URLs(Form->ClipSection());
    drag(Section(2), Form->ClipSection(), MK_SHIFT);
    ASSERT_EQ(3, Form->Document()->ChildCount());
    EXPECT_EQ(clipped + L" " + second, URLs(Form->ClipSection()));
    ExpectTreeMirrorsNotebook();

    // The clippings moved onto a section: their pages go there, the clippings empty.
    const std::wstring all = URLs(Form->ClipSection());
    const std::wstring third = URLs(Section(2));
    drag(Form->ClipSection(), Section(2), MK_SHIFT);
    EXPECT_EQ(0, Form->ClipSection()->PageCount());
    EXPECT_EQ(third.empty() ? all : third + L" " + all, URLs(Section(2)));
    ExpectTreeMirrorsNotebook();
    // With Ctrl the clippings keep theirs.
    Form->ClipSection()->AddPage()->SetURL(L"http://clip.test/again.htm");
    Form->RebuildTOC();
    drag(Form->ClipSection(), Section(0), MK_CONTROL);
    EXPECT_EQ(1, Form->ClipSection()->PageCount());
    EXPECT_EQ(L"http://clip.test/again.htm", Section(0)->LastPage()->FullURL());
    ExpectTreeMirrorsNotebook();
}

TEST_F(TOCTest, ASectionDroppedOnItselfOrOnItsOwnPagesIsRefusedAndNothingMoves)
{
    IDropTarget* target = Form->TOCDropTarget();
    ASSERT_NE(target, nullptr);
    struct TCase {
        const char* Name;
        int Section;   // -1: the clippings
        int OntoPage;  // -1: the section's own node
        DWORD Keys;
    } cases[] = {
        {"section on itself, move", 0, -1, MK_SHIFT},
        {"section on its own page, move", 0, 2, MK_SHIFT},
        {"section on its own page, copy", 0, 1, MK_CONTROL},
        {"clippings on themselves", -1, -1, 0},
        {"clippings on their own page, move", -1, 1, MK_SHIFT},
        {"clippings on their own page, copy", -1, 0, MK_CONTROL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSection* s = c.Section < 0 ? Form->ClipSection() : Section(c.Section);
        TNotebookObj* onto = c.OntoPage < 0 ? static_cast<TNotebookObj*>(s) : s->Page(c.OntoPage);
        const TBytes doc = TreeBytes(Form->Document());
        const TBytes clip = TreeBytes(Form->ClipSection());
        DWORD over = 0, dropped = 0;
        Form->TOCDragRunner = [&](IDataObject* Data, DWORD Allowed) {
            POINTL p = PointOn(onto);
            DWORD e = Allowed;
            target->DragEnter(Data, c.Keys, p, &e);
            over = Allowed;
            target->DragOver(c.Keys, p, &over);
            dropped = Allowed;
            target->Drop(Data, c.Keys, p, &dropped);
            return dropped;
        };
        Form->TOCViewStartDrag(NodeOf(s));
        EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), over);
        EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), dropped);
        EXPECT_EQ(doc, TreeBytes(Form->Document()));
        EXPECT_EQ(clip, TreeBytes(Form->ClipSection()));
        // The drop routine itself refuses it as well.
        Select(s);
        POINTL p = PointOn(onto);
        POINT client{p.x, p.y};
        ScreenToClient(Form->TOCView->Handle(), &client);
        Form->DropTOCItem(client.x, client.y, c.Keys == MK_CONTROL);
        EXPECT_EQ(doc, TreeBytes(Form->Document()));
        EXPECT_EQ(clip, TreeBytes(Form->ClipSection()));
        ExpectTreeMirrorsNotebook();
    }
}

TEST_F(TOCTest, DropsFromOtherProgramsAndDragsToThem)
{
    IDropTarget* target = Form->TOCDropTarget();
    ASSERT_NE(target, nullptr);
    // An address dropped from another program onto an empty section: a new page there.
    TDataOffer* offer = new TDataOffer();
    offer->AddText(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(SURLClipboardFormat)), "http://dropped.test/x.htm");
    POINTL p = PointOn(Section(2));
    DWORD e = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(S_OK, target->DragEnter(offer, 0, p, &e));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), e);
    e = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(S_OK, target->Drop(offer, 0, p, &e));
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_COPY), e);
    offer->Release();
    ASSERT_EQ(1, Section(2)->PageCount());
    EXPECT_EQ(L"http://dropped.test/x.htm", Section(2)->Page(0)->FullURL());
    ExpectTreeMirrorsNotebook();

    // Plain words are refused.
    offer = new TDataOffer();
    offer->AddText(CF_TEXT, "no address here");
    e = DROPEFFECT_COPY;
    target->DragEnter(offer, 0, p, &e);
    EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_NONE), e);
    target->DragLeave();
    offer->Release();
    EXPECT_EQ(1, Section(2)->PageCount());

    // A page dragged to another program offers its record and its address; a
    // copy leaves it, a move takes it out of the notebook.
    TPage* page = Section(0)->Page(0);
    std::wstring text;
    bool notebook = false;
    DWORD answer = DROPEFFECT_COPY;
    Form->TOCDragRunner = [&](IDataObject* Data, DWORD) {
        TDataObject* d = VNew<TDataObject>(Data);
        d->GetDataString(L"CF_TEXT", text);
        notebook = d->HasFormat(SNotebookClipboardFormat);
        d->Release();
        return answer;
    };
    Form->TOCViewStartDrag(NodeOf(page));
    EXPECT_TRUE(notebook);
    EXPECT_EQ(page->FullURL(), text);
    EXPECT_EQ(3, Section(0)->PageCount());
    answer = DROPEFFECT_MOVE;
    Form->TOCViewStartDrag(NodeOf(page));
    EXPECT_EQ(2, Section(0)->PageCount());
    ExpectTreeMirrorsNotebook();
}

TEST_F(TOCTest, RenamingInPlaceAndDoubleClicksReachTheSectionAndThePage)
{
    // A requested edit of a section's label renames the section and its tab.
    Select(Section(1));
    Form->TOCView->EditSelection();
    ASSERT_TRUE(Form->TOCIsEditing());
    SetWindowTextW(Form->TOCView->EditControl(), L"Renamed");
    TreeView_EndEditLabelNow(Form->TOCView->Handle(), FALSE);
    PumpMessages();
    EXPECT_EQ(L"Renamed", Section(1)->Name());
    EXPECT_EQ(L"Renamed", Form->ViewerTabControl->Tabs()->Strings(2));
    EXPECT_EQ(L"Renamed", NodeOf(Section(1))->Text());

    // A page's label gives the page its title.
    TPage* page = Section(0)->Page(2);
    std::wstring title = L"New title";
    Form->TOCNameEdit(Form->TOCView, NodeOf(page), title);
    EXPECT_EQ(L"New title", page->GetTitle());

    // A double click on a page turns to it in Read mode; on a section, that section.
    Select(page);
    Form->TOCViewDblClick(Form->TOCView);
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
    EXPECT_EQ(Section(0), Form->CurrentView()->Section());
    EXPECT_EQ(2, Section(0)->CurrentPageIndex());
    Form->TOCBttnClick(Form->bttnTOC);
    Select(Section(1));
    Form->TOCViewDblClick(Form->TOCView);
    EXPECT_EQ(cVMRead, Form->GetViewMgr());
    EXPECT_EQ(Section(1), Form->CurrentView()->Section());
}

TEST_F(TOCTest, TheEdgesScrollTheTreeOnlyWhileItsOwnNodeIsDragged)
{
    for (int k = 0; k < 60; ++k)
        Section(2)->AddPage()->SetURL(Format(L"http://many.test/%d.htm", {k}));
    Form->RebuildTOC();
    HWND tree = Form->TOCView->Handle();
    auto top = [tree] { return static_cast<int>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); };
    const int first = top();
    bool accept = true;
    Form->EdgeDragOver(Form->TOCBKBottom, accept);
    EXPECT_EQ(first, top()) << "no drag of the tree's own: nothing scrolls";

    int start = 0, afterDown = 0, afterUp = 0;
    Form->TOCDragRunner = [&](IDataObject*, DWORD) {
        start = top(); // the dragged node was made visible
        bool a = true;
        Form->EdgeDragOver(Form->TOCBKBottom, a); // below the tree: one line down
        EXPECT_FALSE(a);
        afterDown = top();
        Form->EdgeDragOver(Form->VPanel2, a); // above it: one line up
        afterUp = top();
        return static_cast<DWORD>(DROPEFFECT_NONE);
    };
    Form->TOCViewStartDrag(NodeOf(Section(0)));
    EXPECT_NE(start, afterDown);
    EXPECT_EQ(start, afterUp);
    ExpectTreeMirrorsNotebook();
}

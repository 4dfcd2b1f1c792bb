// The table of contents of the main window: the binder's first page listing the
// clippings and the notebook's sections with their pages; renaming in place,
// moving and copying by drag and drop (OLE, inside the tree and with other
// windows and programs), cut, copy, paste and delete in the notebook clipboard
// format.
//
// Every top-level node carries a TSection (the clippings first), every node
// below it a TPage of that section; the node's data is the TNotebookObj.
#include "app/Main.h"

#include "classlib/SysUtils.h"
#include "foundation/SQATrace.h"
#include "foundation/Utility.h"

#include <windows.h>
#include <commctrl.h>

#include <vector>

// The tree of the table of contents: it starts OLE drags (the class library
// passes TVN_BEGINDRAG on unhandled) and holds the drop targets of the page,
// which it revokes and releases when its window goes.
class TTOCTreeView : public TVTableOfContents {
    V_CLASS(TTOCTreeView)
public:
    ~TTOCTreeView() override { RevokeTargets(); }

    std::function<void(TTreeNode* Node)> OnBeginDrag;
    // Shown on a right click (the window's TOCPopUpMenu).
    TPopupMenu* Menu = nullptr;

    // Registers Target for Control's window unless it is registered there
    // already; the tree keeps one reference to it.
    void RegisterTarget(TDropTarget* Target, TWinControl* Control)
    {
        HWND w = Control->Handle();
        if (Target->Window() == w)
            return;
        Target->Revoke();
        Target->Register(w);
    }
    void Keep(TDropTarget* Target) { FTargets.push_back(Target); }
    TDropTarget* Target(size_t Index) const { return Index < FTargets.size() ? FTargets[Index] : nullptr; }
    size_t TargetCount() const { return FTargets.size(); }

    void RevokeTargets()
    {
        for (TDropTarget* t : FTargets) {
            t->Revoke();
            t->Release();
        }
        FTargets.clear();
    }

    int IndentOnCreate = -1;

protected:
    void CreateWnd() override
    {
        TVTableOfContents::CreateWnd();
        if (IndentOnCreate >= 0)
            SendMessageW(Handle(), TVM_SETINDENT, static_cast<WPARAM>(IndentOnCreate), 0);
        if (IsComCtl471())
            SendMessageW(Handle(), TVM_SETITEMHEIGHT, static_cast<WPARAM>(LineHeight()), 0);
    }

    void CNNotify(TMessage& Message) override
    {
        auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
        if (h->code == TVN_BEGINDRAGW) {
            auto* tv = reinterpret_cast<NMTREEVIEWW*>(Message.LParam);
            Message.Result = 0;
            if (OnBeginDrag)
                OnBeginDrag(Items()->GetNode(tv->itemNew.hItem));
            return;
        }
        TVTableOfContents::CNNotify(Message);
    }

    void WndProc(TMessage& Message) override
    {
        if (Message.Msg == WM_DESTROY)
            RevokeTargets();
        if (Message.Msg == WM_CONTEXTMENU && Menu) {
            POINT p{static_cast<short>(LOWORD(Message.LParam)), static_cast<short>(HIWORD(Message.LParam))};
            if (Message.LParam == -1)
                GetCursorPos(&p); // from the keyboard
            Menu->Popup(p.x, p.y);
            Message.Result = 0;
            return;
        }
        TVTableOfContents::WndProc(Message);
    }

private:
    std::vector<TDropTarget*> FTargets; // [0] the tree's own, then the edges'
};

V_CLASS_IMPL(TTOCTreeView, TVTableOfContents)

namespace {

// Node texts of a rebuild are cut to this length.
constexpr size_t MaxNodeText = 250;

TNotebookObj* NodeObject(const TTreeNode* Node)
{
    return Node ? static_cast<TNotebookObj*>(Node->Data()) : nullptr;
}

void* NodeData(TNotebookObj* Obj) { return static_cast<void*>(Obj); }

// The node collection changes without repainting between the steps; nested
// updates lay the tree out once, at the end of the outermost.
class TTreeUpdate {
public:
    explicit TTreeUpdate(TCustomTreeView* Tree) : FItems(Tree->Items()) { FItems->BeginUpdate(); }
    ~TTreeUpdate() { FItems->EndUpdate(); }
    TTreeUpdate(const TTreeUpdate&) = delete;
    TTreeUpdate& operator=(const TTreeUpdate&) = delete;

private:
    TTreeNodes* FItems;
};

// Sets the images that changed: a node's setter repaints it, and the paint asks
// for the images again.
void SetImages(TTreeNode* Node, int Image, int State)
{
    if (Node->ImageIndex() != Image)
        Node->SetImageIndex(Image);
    if (Node->SelectedIndex() != Image + 1)
        Node->SetSelectedIndex(Image + 1);
    if (State >= 0 && Node->StateIndex() != State)
        Node->SetStateIndex(State);
}

// The images of a node by its object (section: pages and expansion; page:
// active update type, and the state image marks its section's current page).
// A page's state image: 2 marks its section's current page, 1 the others.
int PageStateImage(TPage* P)
{
    auto* section = dynamic_cast<TSection*>(P->Parent());
    bool current = section && section->PageCount() > 0 && section->CurrentPageIndex() >= 0 &&
                   section->CurrentPageIndex() < section->PageCount() &&
                   section->Page(section->CurrentPageIndex()) == P;
    return current ? 2 : 1;
}

void SetNodeImages(TTreeNode* Node)
{
    TNotebookObj* obj = NodeObject(Node);
    if (auto* s = dynamic_cast<TSection*>(obj)) {
        SetImages(Node, s->PageCount() == 0 ? 6 : (Node->Expanded() ? 2 : 4), -1);
    } else if (auto* p = dynamic_cast<TPage*>(obj)) {
        int image;
        switch (p->ActiveUpdateType()) {
        case cUTStatic: image = 0; break;
        case cUTWhenNeeded: image = 8; break;
        case cUTFresh: image = 10; break;
        default: image = 12; break;
        }
        SetImages(Node, image, PageStateImage(p));
    }
}

void AddPageNodes(TTreeNodes* Items, TTreeNode* SectionNode, TSection* Section, bool Cut)
{
    for (int k = 0; k < Section->PageCount(); ++k) {
        TPage* page = Section->Page(k);
        std::wstring title = page->GetTitle();
        if (Cut && title.size() > MaxNodeText)
            title.resize(MaxNodeText);
        SetNodeImages(Items->AddChildWithState(SectionNode, title, NodeData(page), PageStateImage(page)));
    }
}

// A new object of class T (in no notebook) filled from Source.
template <class T> T* ObjectCopy(TNotebookObj* Source)
{
    auto* obj = static_cast<T*>(TNotebookObj::NewNotebookObj(T::StaticClass()));
    try {
        obj->Assign(Source);
    } catch (...) {
        FreeChecked(obj);
        throw;
    }
    return obj;
}

// The tree's hit-test at a client point: its flags and item.
TVHITTESTINFO HitTest(TWinControl* Tree, int X, int Y)
{
    TVHITTESTINFO hit{};
    hit.pt = {X, Y};
    SendMessageW(Tree->Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return hit;
}

// Dropping Source on Target would put a section into itself: onto its own node
// or one of its own pages.
bool IsSelfDrop(TNotebookObj* Source, TNotebookObj* Target)
{
    return dynamic_cast<TSection*>(Source) && Target && (Target == Source || Target->Parent() == Source);
}

// A drop copies with Ctrl held without Shift; otherwise it moves.
bool IsCopyKeys(DWORD KeyState) { return (KeyState & MK_CONTROL) && !(KeyState & MK_SHIFT); }

UINT URLClipboardFormat() { return RegisterClipboardFormatW(SURLClipboardFormat); }

} // namespace

// ---- The page and its tree ---------------------------------------------------------------------

void TMainForm::CreateTOCComponents()
{
    // Each panel's picture (from the resources) is tiled over it. A picture
    // gives its panel its size: each is drawn to its panel's size (the holes'
    // sizes, the strips' heights and the corners' widths).
    auto panel = [this](TVPanel*& Field, const wchar_t* Name, TWinControl* Parent, TAlign Align, int W, int H,
                        const wchar_t* Picture) {
        Field = VNew<TVPanel>(this);
        Field->SetName(Name);
        Field->SetBounds(0, 0, W ? W : 60, H ? H : 60);
        Field->SetParent(Parent);
        Field->SetAlign(Align);
        Field->SetColor(clWhite);
        TBitmap picture;
        picture.LoadFromResourceName(HInstance, Picture);
        Field->SetPicture(&picture);
    };
    panel(TOCBKTop, L"TOCBKTop", TOCPage, alTop, 0, 44, L"TOC_TOP");
    panel(VPanel3, L"VPanel3", TOCBKTop, alLeft, 106, 0, L"TOC_TOPLEFT");
    panel(VPanel2, L"VPanel2", TOCBKTop, alClient, 0, 0, L"TOC_HEADING");
    VPanel2->SetCaption(L"Table Of Contents");
    panel(TOCBKBottom, L"TOCBKBottom", TOCPage, alBottom, 0, 49, L"TOC_BOTTOM");
    panel(VPanel1, L"VPanel1", TOCBKBottom, alLeft, 106, 0, L"TOC_BOTTOMLEFT");
    panel(TOCBKLeft, L"TOCBKLeft", TOCPage, alLeft, 100, 0, L"TOC_LEFT");
    panel(TopHole, L"TopHole", TOCBKLeft, alTop, 0, 60, L"TOC_HOLE_TOP");
    panel(MiddleHole, L"MiddleHole", TOCBKLeft, alNone, 100, 58, L"TOC_HOLE_MIDDLE");
    panel(BottomHole, L"BottomHole", TOCBKLeft, alNone, 100, 61, L"TOC_HOLE_BOTTOM");
    panel(TOCBKMid, L"TOCBKMid", TOCPage, alClient, 0, 0, L"TOC_PAPER");
    TOCBKLeft->OnResize = [this](TObject* S) { TOCBKLeftResize(S); };

    auto* tree = VNew<TTOCTreeView>(this);
    TOCView = tree;
    tree->SetName(L"TOCView");
    tree->SetParent(TOCBKMid);
    tree->SetAlign(alClient);
    // The indent and the item height reach the window when it is made (setting
    // the indent here would make the window, and with it its parents, before
    // the window is shown).
    tree->IndentOnCreate = 35;
    tree->SetBorderStyle(tbsNone);
    tree->Font()->SetName(L"MS Sans Serif");
    tree->Font()->SetHeight(-17);
    tree->Font()->SetStyle(fsBold);
    tree->Font()->SetColor(clBlack);
    tree->SetParentFont(false);
    tree->SetColor(RGB(255, 255, 0));
    tree->SetCtl3D(false);
    tree->SetHotColor(RGB(0, 255, 0));
    tree->ItemFont()->SetName(L"MS Sans Serif");
    tree->ItemFont()->SetHeight(-17);
    tree->ItemFont()->SetColor(clWindowText);
    tree->SetLineColor(RGB(0, 255, 255));
    tree->SetLineHeight(24);
    tree->SetLinePosition(-1);
    tree->SetHiliteBackgnd(clNone);
    tree->SetHiliteColor(RGB(0, 128, 0));
    tree->SetShowHint(true);
    // Labels are edited only on request (the Edit menu's commands).
    tree->SetAllowUserEdit(false);
    tree->OnEdited = [this](TObject* S, TTreeNode* N, std::wstring& T) { TOCNameEdit(S, N, T); };
    tree->OnExpanding = [this](TObject* S, TTreeNode* N, bool& A) { TOCViewExpanding(S, N, A); };
    tree->OnCollapsing = [this](TObject* S, TTreeNode* N, bool& A) { TOCViewCollapsing(S, N, A); };
    tree->OnGetImageIndex = [this](TObject* S, TTreeNode* N) { TOCViewGetImageIndex(S, N); };
    tree->OnGetSelectedIndex = [this](TObject* S, TTreeNode* N) { TOCViewGetSelectedIndex(S, N); };
    tree->OnDblClick = [this](TObject* S) { TOCViewDblClick(S); };
    tree->OnBeginDrag = [this](TTreeNode* N) { TOCViewStartDrag(N); };
    tree->Menu = TOCPopUpMenu;
    tree->SetImages(TOCImages);
    tree->SetStateImages(TOCStates);
}

void TMainForm::RegisterTOCDropTargets()
{
    auto* tree = static_cast<TTOCTreeView*>(TOCView);
    // The tree takes drops; the edges and the tabs only scroll it while its own
    // node is dragged over them; the rest of the page (its margins, reached
    // from the children without a target of their own) takes nothing.
    const std::vector<TWinControl*> controls{TOCView, VPanel1, VPanel2, VPanel3, TOCBKBottom, ViewerTabControl,
                                             TOCPage};
    if (tree->TargetCount() == 0) {
        auto* own = new TDropTarget();
        own->OnDragEnter = [this](TDropTarget::TDropEvent& E) { TOCDragEvent(E, false); };
        own->OnDragOver = own->OnDragEnter;
        own->OnDrop = [this](TDropTarget::TDropEvent& E) { TOCDragEvent(E, true); };
        tree->Keep(own);
        for (size_t k = 1; k < controls.size(); ++k) {
            TWinControl* edge = controls[k];
            auto* t = new TDropTarget();
            t->OnDragEnter = [this, edge](TDropTarget::TDropEvent& E) {
                if (edge != TOCPage) {
                    bool accept = false;
                    EdgeDragOver(edge, accept);
                }
                E.Effect = DROPEFFECT_NONE;
            };
            t->OnDragOver = t->OnDragEnter;
            t->OnDrop = [](TDropTarget::TDropEvent& E) { E.Effect = DROPEFFECT_NONE; };
            tree->Keep(t);
        }
    }
    try {
        for (size_t k = 0; k < controls.size(); ++k)
            tree->RegisterTarget(tree->Target(k), controls[k]);
    } catch (Exception& E) {
        // Without OLE drag and drop the table of contents still works by its commands.
        SQALogError(L"TMainForm.RegisterTOCDropTargets: " + E.Message);
    }
}

IDropTarget* TMainForm::TOCDropTarget()
{
    RegisterTOCDropTargets();
    return static_cast<TTOCTreeView*>(TOCView)->Target(0);
}

void TMainForm::RebuildTOC()
{
    if (!TOCView)
        return;
    RegisterTOCDropTargets();
    TTreeUpdate update(TOCView);
    TTreeNodes* items = TOCView->Items();
    items->Clear();
    if (FClipSection)
        AddSectionNode(FClipSection)->Expand(false);
    if (FDocument)
        for (int k = 0; k < FDocument->ChildCount(); ++k)
            AddSectionNode(static_cast<TSection*>(FDocument->Child(k)))->Expand(false);
}

TTreeNode* TMainForm::AddSectionNode(TSection* Section)
{
    TTreeUpdate update(TOCView);
    TTreeNodes* items = TOCView->Items();
    std::wstring name = Section->Name();
    if (name.size() > MaxNodeText)
        name.resize(MaxNodeText);
    TTreeNode* node = items->AddChild(nullptr, name, NodeData(Section));
    SetNodeImages(node);
    AddPageNodes(items, node, Section, true);
    return node;
}

TTreeNode* TMainForm::FindSectionNode(TSection* Section)
{
    for (TTreeNode* n = TOCView->Items()->GetFirstNode(); n; n = n->GetNextSibling())
        if (NodeObject(n) == Section)
            return n;
    SQALogObject(L"section", Section);
    throw EMainForm(L"failed to find node for section");
}

void TMainForm::RefreshSectionNode(TSection* Section)
{
    TTreeUpdate update(TOCView);
    TTreeNode* node = FindSectionNode(Section);
    while (TTreeNode* child = node->GetFirstChild())
        child->Delete();
    SetNodeImages(node);
    AddPageNodes(TOCView->Items(), node, Section, false);
    node->Expand(false);
}

void TMainForm::RemoveSectionNode(TSection* Section)
{
    TTreeUpdate update(TOCView);
    FindSectionNode(Section)->Delete();
}

TTreeNode* TMainForm::PlaceNodeAfter(TTreeNode* Node, TTreeNode* Target)
{
    // The tree view moves no items: the node is made again in its new place
    // (after Target, or first when Target is null), its pages below it.
    TTreeUpdate update(TOCView);
    auto* section = dynamic_cast<TSection*>(NodeObject(Node));
    if (!section || Node == Target)
        return Node;
    bool expanded = Node->Expanded();
    TTreeNode* parent = Target ? Target->Parent() : nullptr;
    std::wstring text = Node->Text();
    Node->Delete();
    TTreeNode* node = TOCView->Items()->InsertAfter(parent, Target, text, NodeData(section));
    SetNodeImages(node);
    AddPageNodes(TOCView->Items(), node, section, false);
    if (expanded)
        node->Expand(false);
    return node;
}

void TMainForm::TOCViewGetImageIndex(TObject*, TTreeNode* Node) { SetNodeImages(Node); }

void TMainForm::TOCViewGetSelectedIndex(TObject*, TTreeNode* Node) { SetNodeImages(Node); }

void TMainForm::TOCViewExpanding(TObject*, TTreeNode*, bool& AllowExpansion)
{
    TOCView->Invalidate(); // the section's image changes
    AllowExpansion = true;
}

void TMainForm::TOCViewCollapsing(TObject*, TTreeNode*, bool& AllowCollapse)
{
    TOCView->Invalidate();
    AllowCollapse = true;
}

void TMainForm::TOCViewDblClick(TObject*)
{
    TTreeNode* node = TOCView->Selected();
    if (!node)
        return;
    TNotebookObj* obj = NodeObject(node);
    if (auto* section = dynamic_cast<TSection*>(obj)) {
        SelectSectionView(section);
        SetViewMgr(cVMRead);
        CheckViewMenuItem(cVMRead);
    } else if (auto* page = dynamic_cast<TPage*>(obj)) {
        if (auto* parent = dynamic_cast<TSection*>(NodeObject(node->Parent())))
            GoToPage(parent, page);
        else
            SQAUnimplemented(L"TMainForm", L"TOCViewDblClick", L"", L"bad TOC parent node object");
    } else {
        SQAUnimplemented(L"TMainForm", L"TOCViewDblClick", L"", L"bad TOC node object");
    }
}

void TMainForm::TOCNameEdit(TObject*, TTreeNode* Node, std::wstring& Text)
{
    TNotebookObj* obj = NodeObject(Node);
    if (auto* section = dynamic_cast<TSection*>(obj))
        RenameSectionView(ViewOfSection(section), Text);
    else if (auto* page = dynamic_cast<TPage*>(obj))
        page->SetDocTitle(Text);
    else
        SQAUnimplemented(L"TMainForm", L"TOCNameEdit", L"", L"bad TOC node object");
}

void TMainForm::TOCBKLeftResize(TObject*)
{
    const int h = TOCBKLeft->Height();
    const int l = static_cast<int>(TOCView->LineHeight());
    if (h / l >= 9) {
        MiddleHole->SetTop(((h / 2) / l - 1) * l);
        MiddleHole->Show();
    } else {
        MiddleHole->Hide();
    }
    BottomHole->SetTop((h / l - 2) * l);
}

bool TMainForm::TOCHasSelection() { return TOCView && TOCView->Selected() != nullptr; }

bool TMainForm::TOCIsEditing() { return TOCView && TOCView->IsEditing(); }

// ---- Drag and drop -----------------------------------------------------------------------------

void TMainForm::TOCViewStartDrag(TTreeNode* Node)
{
    if (!Node || FTOCDragNode)
        return;
    TOCView->SetSelected(Node);
    TNotebookObj* obj = Copy();
    if (!obj)
        return;
    TDataOffer* offer = nullptr;
    try {
        offer = obj->CreateDataOffer();
        // Other programs take a page as its address.
        if (auto* page = dynamic_cast<TPage*>(obj)) {
            const std::string url = ToAnsi(page->FullURL());
            offer->AddText(static_cast<CLIPFORMAT>(URLClipboardFormat()), url);
            offer->AddText(CF_TEXT, url);
        }
    } catch (...) {
        if (offer)
            offer->Release();
        FreeChecked(obj);
        throw;
    }
    FreeChecked(obj);
    FTOCDragNode = Node;
    FTOCDropHandled = false;
    DWORD effect = DROPEFFECT_NONE;
    try {
        const DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        effect = TOCDragRunner ? TOCDragRunner(offer, allowed) : DragOffer(offer, allowed);
    } catch (...) {
        FTOCDragNode = nullptr;
        offer->Release();
        throw;
    }
    FTOCDragNode = nullptr;
    offer->Release();
    // Another window took the object as a move: it leaves the notebook.
    if (!FTOCDropHandled && effect == DROPEFFECT_MOVE)
        DeleteTOCSelection();
}

bool TMainForm::TOCViewDragOver(int X, int Y)
{
    TVHITTESTINFO hit = HitTest(TOCView, X, Y);
    if (hit.flags & TVHT_NOWHERE)
        return false;
    TTreeNode* source = TOCView->Selected();
    TTreeNode* target = hit.hItem ? TOCView->Items()->GetNode(hit.hItem) : nullptr;
    return source && !IsSelfDrop(NodeObject(source), NodeObject(target));
}

void TMainForm::TOCDragEvent(TDropTarget::TDropEvent& Event, bool Drop)
{
    POINT p{Event.Point.x, Event.Point.y};
    ScreenToClient(TOCView->Handle(), &p);
    if (FTOCDragNode) {
        // The tree's own node: moved or copied by the keys.
        const bool copy = IsCopyKeys(Event.KeyState);
        if (!TOCViewDragOver(p.x, p.y)) {
            Event.Effect = DROPEFFECT_NONE;
            return;
        }
        Event.Effect = copy ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
        if (Drop) {
            FTOCDropHandled = true;
            TOCViewDragDrop(p.x, p.y, copy);
        }
        return;
    }
    // What another window or program drags: pasted where it is dropped.
    if (!Drop && Event.Data)
        FTOCDropAccepted = TNotebookObj::CanPaste(Event.Data);
    if (!FTOCDropAccepted || !Event.Data) {
        Event.Effect = DROPEFFECT_NONE;
        return;
    }
    Event.Effect = DROPEFFECT_COPY;
    if (!Drop)
        return;
    FTOCDropAccepted = false;
    TNotebookObj* obj = TNotebookObj::PasteFromDataObject(Event.Data);
    if (!obj) {
        Event.Effect = DROPEFFECT_NONE;
        return;
    }
    try {
        TTreeNode* at = TOCView->GetNodeAt(p.x, p.y);
        InsertIntoTOCAt(obj, NodeObject(at));
    } catch (...) {
        FreeChecked(obj);
        throw;
    }
    FreeChecked(obj);
}

void TMainForm::EdgeDragOver(TWinControl* Sender, bool& Accept)
{
    if (!FTOCDragNode)
        return;
    Accept = false;
    POINT tree{0, TOCView->Top()};
    POINT edge{0, Sender->Top()};
    ClientToScreen(TOCView->Handle(), &tree);
    ClientToScreen(Sender->Handle(), &edge);
    if (tree.y == edge.y)
        return;
    ImageList_DragShowNolock(FALSE);
    SendMessageW(TOCView->Handle(), WM_VSCROLL, tree.y < edge.y ? SB_LINEDOWN : SB_LINEUP, 0);
    ImageList_DragShowNolock(TRUE);
}

void TMainForm::DropTOCItem(int X, int Y, bool AsCopy)
{
    TTreeNode* sourceNode = TOCView->Selected();
    if (!sourceNode)
        return;
    TVHITTESTINFO hit = HitTest(TOCView, X, Y);
    const UINT where = TVHT_ABOVE | TVHT_BELOW | TVHT_NOWHERE | TVHT_ONITEM | TVHT_ONITEMBUTTON |
                       TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT;
    if (!(hit.flags & where))
        return;
    TTreeNode* targetNode = hit.hItem ? TOCView->Items()->GetNode(hit.hItem) : nullptr;
    TNotebookObj* target = NodeObject(targetNode);
    TNotebookObj* source = NodeObject(sourceNode);
    const bool above = (hit.flags & TVHT_ABOVE) != 0;
    // A section never goes into itself: such a drop leaves everything as it is.
    if (IsSelfDrop(source, target))
        return;
    if (target && !dynamic_cast<TSection*>(target) && !dynamic_cast<TPage*>(target))
        throw EMainForm(L"invalid destination object for drag operation");
    if (auto* section = dynamic_cast<TSection*>(source)) {
        DropSection(section, target, above, AsCopy);
    } else if (auto* page = dynamic_cast<TPage*>(source)) {
        if (!target && FDocument)
            target = above ? FDocument->FirstSection() : FDocument->LastSection();
        if (target) {
            if (AsCopy)
                CopyPageTo(page, target);
            else
                MovePageTo(page, target);
        }
    } else {
        throw EMainForm(L"invalid source object for drag operation");
    }
    TOCView->Invalidate();
}

void TMainForm::DropSection(TSection* S, TNotebookObj* Target, bool Above, bool AsCopy)
{
    if (!FDocument)
        return;
    const bool clip = S == FClipSection;
    auto clearClippings = [this] {
        FClipView->ClearSection();
        RefreshSectionNode(FClipSection);
    };
    // S leaves the notebook with its tab, view and node, and is freed.
    auto removeS = [this, S] {
        RemoveSectionTab(ViewOfSection(S));
        RemoveSectionNode(S);
        FDocument->ExtractChild(S);
        FreeChecked(S);
    };
    if (!Target) {
        if (clip || AsCopy) {
            AddSectionCopy(S, nullptr, !Above, clip ? L"NewSection" : nullptr);
            if (clip && !AsCopy)
                clearClippings();
            return;
        }
        TTreeNode* after = FClipSection ? FindSectionNode(FClipSection) : nullptr;
        if (Above) {
            FDocument->MoveChildFirst(S);
        } else {
            FDocument->MoveChildLast(S);
            for (TTreeNode* n = TOCView->Items()->GetFirstNode(); n; n = n->GetNextSibling())
                after = n;
        }
        PlaceNodeAfter(FindSectionNode(S), after);
        ReorderTabs();
        return;
    }
    if (auto* T = dynamic_cast<TSection*>(Target)) {
        if (clip || T == FClipSection) {
            // Into the clippings or out of them: the pages are copied before
            // the source lets go of them.
            MergeSectionCopy(S, T, nullptr);
            if (!AsCopy)
                clip ? clearClippings() : removeS();
        } else if (!AsCopy) {
            FDocument->MoveChildAfter(S, T);
            PlaceNodeAfter(FindSectionNode(S), FindSectionNode(T));
            ReorderTabs();
        } else {
            AddSectionCopy(S, T, false, nullptr);
        }
        return;
    }
    auto* P = static_cast<TPage*>(Target);
    auto* T = dynamic_cast<TSection*>(P->Parent());
    if (!T)
        throw EMainForm(L"invalid destination object for drag operation");
    MergeSectionCopy(S, T, P);
    if (!AsCopy)
        clip ? clearClippings() : removeS();
}

TSection* TMainForm::AddSectionCopy(TNotebookObj* Source, TSection* After, bool Last, const wchar_t* Name)
{
    TSection* fresh = Last ? FDocument->AddSection()
                           : (After ? FDocument->InsertSectionAfter(After) : FDocument->InsertFirstSection());
    fresh->Assign(Source);
    if (Name)
        fresh->SetName(Name);
    AddSectionView(fresh);
    TTreeNode* node = AddSectionNode(fresh);
    if (!Last) {
        // Its node and tab go to its place in the notebook (the clippings stay first).
        TSection* before = After ? After : FClipSection;
        PlaceNodeAfter(node, before ? FindSectionNode(before) : nullptr);
        ReorderTabs();
    }
    return fresh;
}

void TMainForm::MergeSectionCopy(TNotebookObj* Source, TSection* T, TPage* After)
{
    TSection* copy = ObjectCopy<TSection>(Source);
    SaveSectionPosition(T);
    if (After)
        After->MergeAfter(copy);
    else
        T->Merge(copy);
    RestoreSectionPosition(T);
    RefreshSectionNode(T);
}

void TMainForm::CopyPageTo(TPage* Page, TNotebookObj* Target)
{
    TSection* T = dynamic_cast<TSection*>(Target);
    TPage* after = nullptr;
    if (T) {
        after = T->LastPage();
    } else if (auto* p = dynamic_cast<TPage*>(Target)) {
        T = dynamic_cast<TSection*>(p->Parent());
        after = p;
    }
    if (!T)
        throw EMainForm(L"invalid destination object for drag operation");
    SaveSectionPosition(T);
    TPage* fresh = T->InsertPageAfter(after);
    fresh->Assign(Page);
    RestoreSectionPosition(T);
    RefreshSectionNode(T);
}

void TMainForm::MovePageTo(TPage* Page, TNotebookObj* Target)
{
    auto* source = dynamic_cast<TSection*>(Page->Parent());
    if (!source)
        throw EMainForm(L"invalid source object for drag operation");
    TSection* T = dynamic_cast<TSection*>(Target);
    if (!T)
        if (auto* p = dynamic_cast<TPage*>(Target))
            T = dynamic_cast<TSection*>(p->Parent());
    CopyPageTo(Page, Target); // the copy is in place before the page goes
    SaveSectionPosition(source);
    source->RemoveChild(Page);
    if (source->PageCount() == 0)
        ViewOfSection(source)->ClearSection();
    else
        RestoreSectionPosition(source);
    RefreshSectionNode(source);
    if (T && T != source)
        RefreshSectionNode(T);
}

// ---- Clipboard ---------------------------------------------------------------------------------

TNotebookObj* TMainForm::TOCSelection(const wchar_t* Method, const wchar_t* Verb)
{
    if (FViewMgr != cVMTOC) {
        SQAUnexpected(L"TMainForm", Method, L"", Format(L"Attempted to %s when not on TOC page", {Verb}));
        return nullptr;
    }
    TTreeNode* node = TOCView->Selected();
    TNotebookObj* obj = NodeObject(node);
    if (!obj) {
        SQAUnexpected(L"TMainForm", Method, L"",
                      Format(L"Attempted to %s when nothing selected on TOC page or invalid node", {Verb}));
        return nullptr;
    }
    return obj;
}

TNotebookObj* TMainForm::Copy()
{
    TNotebookObj* obj = TOCSelection(L"Copy", L"copy");
    if (!obj)
        return nullptr;
    if (dynamic_cast<TSection*>(obj)) {
        TSection* s = ObjectCopy<TSection>(obj);
        if (obj->Parent() != FDocument)
            s->SetName(L"NewSection");
        return s;
    }
    return ObjectCopy<TPage>(obj);
}

TNotebookObj* TMainForm::Delete()
{
    TNotebookObj* obj = TOCSelection(L"Delete", L"delete");
    if (!obj)
        return nullptr;
    TNotebookObj* result = nullptr;
    if (obj == FClipSection) {
        TSection* s = ObjectCopy<TSection>(obj);
        s->SetName(L"NewSection");
        result = s;
        FClipView->ClearSection();
        RefreshSectionNode(FClipSection);
    } else if (auto* section = dynamic_cast<TSection*>(obj)) {
        RemoveSectionTab(ViewOfSection(section));
        FDocument->ExtractChild(section);
        RemoveSectionNode(section);
        result = section;
    } else if (auto* section = dynamic_cast<TSection*>(obj->Parent())) {
        SaveSectionPosition(section);
        section->ExtractChild(obj);
        RestoreSectionPosition(section);
        RefreshSectionNode(section);
        result = obj;
    }
    TOCView->Invalidate();
    return result;
}

void TMainForm::CopyToClipboard()
{
    TNotebookObj* obj = Copy();
    if (!obj)
        return;
    try {
        obj->CopyToClipboard();
    } catch (...) {
        FreeChecked(obj);
        throw;
    }
    FreeChecked(obj);
}

void TMainForm::CutToClipboard()
{
    // The clipboard is written first; only once it holds the object does the
    // object leave the notebook (a failed write leaves everything in place).
    if (!TOCSelection(L"Delete", L"delete"))
        return;
    CopyToClipboard(); // raises when the clipboard refuses the object
    DeleteTOCSelection();
}

void TMainForm::DeleteTOCSelection()
{
    if (TNotebookObj* obj = Delete())
        FreeChecked(obj);
}

bool TMainForm::GetCanPaste()
{
    TDataObject* data = nullptr;
    try {
        data = TDataObject::CreateFromClipboard();
    } catch (Exception&) {
        return false;
    }
    if (!data)
        return false;
    bool can = false;
    try {
        can = TNotebookObj::CanPaste(data);
    } catch (...) {
        data->Release();
        throw;
    }
    data->Release();
    return can;
}

void TMainForm::Paste()
{
    TDataObject* data = TDataObject::CreateFromClipboard();
    if (!data)
        return;
    TNotebookObj* obj = nullptr;
    try {
        // Only what can be pasted: a plain text would make a page without an address.
        if (TNotebookObj::CanPaste(data))
            obj = TNotebookObj::PasteFromDataObject(data);
        if (obj)
            InsertIntoTOC(obj);
    } catch (...) {
        if (obj)
            FreeChecked(obj);
        data->Release();
        throw;
    }
    if (obj)
        FreeChecked(obj);
    data->Release();
}

TSection* TMainForm::InsertIntoTOC(TNotebookObj* Object)
{
    TTreeNode* node = TOCView->Selected();
    return InsertIntoTOCAt(Object, NodeObject(node));
}

TSection* TMainForm::InsertIntoTOCAt(TNotebookObj* Object, TNotebookObj* Target)
{
    if (!FDocument)
        throw EMainForm(L"invalid destination object for Insert operation");
    auto* T = dynamic_cast<TSection*>(Target);
    auto* P = dynamic_cast<TPage*>(Target);
    if (Target && !T && !P)
        throw EMainForm(L"invalid destination object for Insert operation");
    TSection* result = nullptr;
    if (dynamic_cast<TSection*>(Object)) {
        if (!Target) {
            result = AddSectionCopy(Object, nullptr, false, nullptr);
        } else if (T == FClipSection) {
            MergeSectionCopy(Object, T, nullptr);
            result = T;
        } else if (T) {
            AddSectionCopy(Object, T, false, nullptr);
            result = T;
        } else {
            T = dynamic_cast<TSection*>(P->Parent());
            if (!T)
                throw EMainForm(L"invalid destination object for Insert operation");
            MergeSectionCopy(Object, T, P);
            result = T;
        }
    } else if (auto* page = dynamic_cast<TPage*>(Object)) {
        if (!Target) {
            T = FDocument->FirstSection();
            if (!T)
                throw EMainForm(L"invalid destination object for Insert operation");
            Target = T;
        }
        CopyPageTo(page, Target);
        result = T ? T : dynamic_cast<TSection*>(P->Parent());
    } else {
        throw EMainForm(L"invalid source object for Insert operation");
    }
    TOCView->Invalidate();
    return result;
}

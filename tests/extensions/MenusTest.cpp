// The class library's menus: the group-index rules of one parent, the tree,
// rendering into the HMENUs of a form's menu bar and a pop-up, clicks through
// WM_COMMAND and the click of a drop-down's item before it opens.
#include "classlib/Forms.h"
#include "classlib/Menus.h"
#include "classlib/PropInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Owner {
    TComponent* C = VNew<TComponent>(nullptr);
    ~Owner() { delete C; }
};

TMenuItem* NewItem(TComponent* Owner, const std::wstring& Caption, uint8_t Gi)
{
    auto* i = VNew<TMenuItem>(Owner);
    i->SetCaption(Caption);
    i->SetGroupIndex(Gi);
    return i;
}

std::vector<int> Indexes(TMenuItem* Parent)
{
    std::vector<int> r;
    for (int k = 0; k < Parent->Count(); ++k)
        r.push_back(Parent->Items(k)->GroupIndex());
    return r;
}

std::wstring MenuText(HMENU M, int Pos)
{
    wchar_t buf[256] = {};
    GetMenuStringW(M, static_cast<UINT>(Pos), buf, 256, MF_BYPOSITION);
    return buf;
}

UINT MenuState(HMENU M, int Pos)
{
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof(mi);
    mi.fMask = MIIM_STATE | MIIM_FTYPE;
    GetMenuItemInfoW(M, static_cast<UINT>(Pos), TRUE, &mi);
    return mi.fState | mi.fType;
}

} // namespace

TEST(Menus, GroupIndexRulesOfOneParent)
{
    struct Case {
        const char* Name;
        std::vector<int> Before;
        int InsertAt;
        int NewIndex;
        std::vector<int> After;
    };
    const Case cases[] = {
        {"append higher", {10, 20}, 2, 30, {10, 20, 30}},
        {"append lower is raised to predecessor", {10, 20}, 2, 5, {10, 20, 20}},
        {"insert first raises later lower siblings", {10, 20, 30}, 0, 25, {25, 25, 25, 30}},
        {"insert in middle lower than predecessor", {10, 20, 30}, 2, 15, {10, 20, 20, 30}},
        {"insert in middle raises the rest", {10, 20, 30, 40}, 1, 35, {10, 35, 35, 35, 40}},
        {"insert into empty", {}, 0, 7, {7}},
    };
    for (const Case& c : cases) {
        Owner o;
        TMenuItem* root = VNew<TMenuItem>(o.C);
        for (int gi : c.Before)
            root->Add(NewItem(o.C, L"x", static_cast<uint8_t>(gi)));
        root->Insert(c.InsertAt, NewItem(o.C, L"new", static_cast<uint8_t>(c.NewIndex)));
        EXPECT_EQ(c.After, Indexes(root)) << c.Name;
    }
}

TEST(Menus, SettingGroupIndex)
{
    Owner o;
    TMenuItem* root = VNew<TMenuItem>(o.C);
    for (int gi : {10, 20, 30, 40})
        root->Add(NewItem(o.C, L"x", static_cast<uint8_t>(gi)));
    // Raising raises the later lower siblings.
    root->Items(1)->SetGroupIndex(35);
    EXPECT_EQ((std::vector<int>{10, 35, 35, 40}), Indexes(root));
    // Lowering below an earlier sibling fails and changes nothing.
    try {
        root->Items(2)->SetGroupIndex(20);
        FAIL() << "no error";
    } catch (const EMenuError& E) {
        EXPECT_EQ(L"GroupIndex cannot be less than a previous menu item's GroupIndex", E.Message);
    }
    EXPECT_EQ((std::vector<int>{10, 35, 35, 40}), Indexes(root));
    // Lowering below later siblings only is allowed (order stays non-decreasing).
    root->Items(3)->SetGroupIndex(36);
    root->Items(0)->SetGroupIndex(0);
    EXPECT_EQ((std::vector<int>{0, 35, 35, 36}), Indexes(root));
}

TEST(Menus, TreeOwnershipAndRemoval)
{
    Owner o;
    TMenuItem* root = VNew<TMenuItem>(o.C);
    TMenuItem* a = NewItem(o.C, L"a", 1);
    TMenuItem* b = NewItem(o.C, L"b", 2);
    root->Add(a);
    a->Add(b);
    EXPECT_EQ(root, a->Parent());
    EXPECT_EQ(0, a->MenuIndex());
    EXPECT_THROW(root->Add(b), EMenuError); // already has a parent
    // Removing does not free.
    root->Remove(a);
    EXPECT_EQ(nullptr, a->Parent());
    EXPECT_EQ(0, root->Count());
    root->Add(a);
    // Freeing a child takes it out of its parent; freeing a parent frees its children.
    delete b;
    EXPECT_EQ(0, a->Count());
    TMenuItem* c = NewItem(o.C, L"c", 3);
    a->Add(c);
    const int owned = o.C->ComponentCount();
    delete a;
    EXPECT_EQ(owned - 2, o.C->ComponentCount());
    EXPECT_EQ(0, root->Count());
}

TEST(Menus, RenderedIntoTheFormsMenuBarAndClicked)
{
    auto* form = VNew<TForm>(nullptr);
    auto* menu = VNew<TMainMenu>(form);
    TMenuItem* file = NewItem(form, L"&File", 0);
    TMenuItem* open = NewItem(form, L"&Open", 10);
    TMenuItem* sep = NewItem(form, L"-", 19);
    TMenuItem* exit = NewItem(form, L"E&xit", 200);
    TMenuItem* help = NewItem(form, L"&Help", 254);
    exit->SetShortCut(ShortCut('X', scCtrl));
    menu->Items()->Add(file);
    menu->Items()->Add(help);
    file->Add(open);
    file->Add(sep);
    file->Add(exit);
    form->SetMenu(menu);

    HWND wnd = form->Handle();
    HMENU bar = GetMenu(wnd);
    ASSERT_EQ(menu->Handle(), bar);
    ASSERT_EQ(2, GetMenuItemCount(bar));
    EXPECT_EQ(L"&File", MenuText(bar, 0));
    HMENU drop = GetSubMenu(bar, 0);
    ASSERT_EQ(file->Handle(), drop);
    ASSERT_EQ(3, GetMenuItemCount(drop));
    EXPECT_EQ(L"E&xit\tCtrl+X", MenuText(drop, 2));
    EXPECT_TRUE(MenuState(drop, 1) & MFT_SEPARATOR);

    // States follow the items; hidden items leave the handle.
    open->SetEnabled(false);
    exit->SetChecked(true);
    EXPECT_TRUE(MenuState(drop, 0) & MFS_DISABLED);
    EXPECT_TRUE(MenuState(drop, 2) & MFS_CHECKED);
    sep->SetVisible(false);
    EXPECT_EQ(2, GetMenuItemCount(drop));
    EXPECT_EQ(L"E&xit\tCtrl+X", MenuText(drop, 1));
    sep->SetVisible(true);
    open->SetCaption(L"&Open...");
    EXPECT_EQ(L"&Open...", MenuText(drop, 0));

    // Opening the drop-down runs the click of its item first, whose handler may
    // change the children before they show; a command runs the item's click.
    std::vector<std::wstring> log;
    file->OnClick = [&](TObject*) {
        log.push_back(L"file");
        open->SetEnabled(true);
    };
    exit->OnClick = [&](TObject* S) { log.push_back(S == exit ? L"exit" : L"?"); };
    SendMessageW(wnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(drop), MAKELPARAM(0, FALSE));
    EXPECT_FALSE(MenuState(drop, 0) & MFS_DISABLED);
    SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(exit->Command(), 0), 0);
    EXPECT_EQ((std::vector<std::wstring>{L"file", L"exit"}), log);
    // A disabled item does not click; the shortcut finds the enabled item.
    exit->SetEnabled(false);
    SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(exit->Command(), 0), 0);
    EXPECT_EQ(2u, log.size());
    EXPECT_FALSE(menu->IsShortCut(ShortCut('X', scCtrl)));
    exit->SetEnabled(true);
    EXPECT_TRUE(menu->IsShortCut(ShortCut('X', scCtrl)));
    EXPECT_EQ(3u, log.size());

    // A drop-down appears when an item gets its first child.
    TMenuItem* about = NewItem(form, L"&About", 10);
    help->Add(about);
    EXPECT_EQ(help->Handle(), GetSubMenu(bar, 1));

    // The menu going is noticed by the form.
    delete menu;
    EXPECT_EQ(nullptr, form->Menu());
    EXPECT_EQ(nullptr, GetMenu(wnd));
    delete form;
}

TEST(Menus, HiddenFormHoldsMenuWithoutHandles)
{
    auto* form = VNew<TForm>(nullptr);
    auto* menu = VNew<TMainMenu>(form);
    TMenuItem* top = NewItem(form, L"&Page", 30);
    menu->Items()->Add(top);
    top->Add(NewItem(form, L"Store", 10));
    form->SetMenu(menu);
    EXPECT_FALSE(menu->Items()->HandleAllocated());
    EXPECT_FALSE(top->HandleAllocated());
    delete form; // frees menu and items in whatever order the owner chooses
}

TEST(Menus, PopupCommandsGoToTheirItems)
{
    auto* owner = VNew<TComponent>(nullptr);
    auto* popup = VNew<TPopupMenu>(owner);
    TMenuItem* cut = NewItem(owner, L"Cu&t", 10);
    popup->Items()->Add(cut);
    int clicks = 0;
    cut->OnClick = [&](TObject*) { ++clicks; };
    HMENU h = popup->Handle();
    EXPECT_EQ(1, GetMenuItemCount(h));
    SendMessageW(TPopupMenu::PopupWindow(), WM_COMMAND, MAKEWPARAM(cut->Command(), 0), 0);
    EXPECT_EQ(1, clicks);
    delete owner;
    // A command of a freed item reaches nothing.
    EXPECT_EQ(nullptr, TMenuItem::FindByHandle(h));
}

TEST(Menus, ShortCutKeysOfTheMenuBarRunTheirItems)
{
    auto* form = VNew<TForm>(nullptr);
    auto* menu = VNew<TMainMenu>(form);
    TMenuItem* edit = NewItem(form, L"&Edit", 1);
    TMenuItem* del = NewItem(form, L"&Delete", 50);
    del->SetShortCut(VK_DELETE);
    menu->Items()->Add(edit);
    edit->Add(del);
    form->SetMenu(menu);
    int clicks = 0;
    del->OnClick = [&](TObject*) { ++clicks; };
    PostMessageW(form->Handle(), WM_KEYDOWN, VK_DELETE, 0);
    PostMessageW(form->Handle(), WM_KEYDOWN, VK_INSERT, 0); // no item: reaches the window
    Application->ProcessMessages();
    EXPECT_EQ(1, clicks);
    delete form;
}

TEST(Menus, PropertiesByNameAsFormResourcesSetThem)
{
    Owner o;
    TMenuItem* root = VNew<TMenuItem>(o.C);
    TMenuItem* a = NewItem(o.C, L"a", 10);
    TMenuItem* b = NewItem(o.C, L"b", 20);
    root->Add(a);
    root->Add(b);
    auto prop = [&](const wchar_t* Name) {
        const TPropInfo* p = GetPropInfo(b, Name);
        EXPECT_NE(nullptr, p) << Name;
        return p;
    };
    SetStrProp(b, prop(L"caption"), L"&Paste");
    SetOrdProp(b, prop(L"ShortCut"), 16470);
    SetOrdProp(b, prop(L"GroupIndex"), 40);
    SetOrdProp(b, prop(L"Enabled"), 0);
    SetOrdProp(b, prop(L"Break"), mbBarBreak);
    EXPECT_EQ(L"&Paste", b->Caption());
    EXPECT_EQ(ShortCut('V', scCtrl), b->ShortCut());
    EXPECT_EQ(40, b->GroupIndex());
    EXPECT_FALSE(b->Enabled());
    EXPECT_EQ(mbBarBreak, b->Break());
    // The group-index rule holds through the property too.
    EXPECT_THROW(SetOrdProp(b, prop(L"GroupIndex"), 5), EMenuError);
    EXPECT_EQ(11u, GetPropList(TMenuItem::StaticClass()).size());
    auto* popup = VNew<TPopupMenu>(o.C);
    SetOrdProp(popup, GetPropInfo(popup, L"Alignment"), paRight);
    EXPECT_EQ(paRight, popup->Alignment());
}

// Screenshot of the own controls: lays out one of each control in each state on
// a form, takes the form's area from the screen and writes it as
// controls_shot.png beside this program (in the build folder), so that a person
// can look at them. Prints the file name and the size.
//
// Adding a control: append a TShot to the list in Shots() (a label, the cell's
// size, and a function that makes the control inside the cell it is given and
// puts it into the state to show).
#include "classlib/Forms.h"
#include "classlib/Menus.h"
#include "foundation/controls/FormFill.h"
#include "foundation/controls/VExplorerButton.h"
#include "foundation/controls/VPanel.h"
#include "foundation/controls/VTabControl.h"
#include "foundation/controls/VTreeView.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- A small PNG writer: RGB, stored (uncompressed) deflate blocks -------------------

uint32_t Crc32(const uint8_t* P, size_t N, uint32_t C = 0)
{
    // Filled on the first call and kept. Entry n is n after eight shift steps, each folding in the
    // polynomial when a 1 bit drops out: entry 0 is 0, entry 1 is 0x77073096.
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    // The value is inverted on the way in and on the way out. So the default 0 starts from all
    // ones, and an earlier result passed as C continues the sum over further bytes.
    C = ~C;
    for (size_t i = 0; i < N; ++i)
        C = table[(C ^ P[i]) & 0xFF] ^ (C >> 8);
    return ~C;
}

// Appends X with its high byte first, as PNG fields and the zlib checksum need: 0x00000102 becomes
// 00 00 01 02.
void Put32(std::vector<uint8_t>& V, uint32_t X)
{
    for (int s = 24; s >= 0; s -= 8)
        V.push_back(static_cast<uint8_t>(X >> s));
}

// Writes length, type, data and checksum. The length counts the data alone while the checksum
// covers type and data, so IEND has length 0 and still a checksum over its four letters. Type must
// have at least four characters.
void Chunk(std::vector<uint8_t>& Out, const char* Type, const std::vector<uint8_t>& Data)
{
    Put32(Out, static_cast<uint32_t>(Data.size()));
    std::vector<uint8_t> body(Type, Type + 4);
    body.insert(body.end(), Data.begin(), Data.end());
    Out.insert(Out.end(), body.begin(), body.end());
    Put32(Out, Crc32(body.data(), body.size()));
}

// Rows top-down, 3 bytes per pixel (R, G, B).
std::vector<uint8_t> EncodePng(int W, int H, const std::vector<uint8_t>& RGB)
{
    // Each row is its pixels behind one filter byte, so raw holds H * (1 + 3 * W) bytes: 14 for a
    // 2 x 2 picture. RGB must hold at least W * H * 3 bytes.
    std::vector<uint8_t> raw;
    for (int y = 0; y < H; ++y) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), RGB.begin() + static_cast<ptrdiff_t>(y) * W * 3,
                   RGB.begin() + static_cast<ptrdiff_t>(y + 1) * W * 3);
    }
    // The zlib header: deflate with a 32 KB window. Read as one number, 0x7801 is 30721 = 31 *
    // 991, and a reader checks that it divides by 31.
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block's length has 16 bits, so the data is cut at 65535 bytes: 100000 bytes become
    // blocks of 65535 and 34465. The test for empty raw lets the loop run once with no data, as
    // the stream needs a final block even then; the break ends it.
    for (size_t pos = 0; pos < raw.size() || raw.empty();) {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n >= raw.size();
        // 1 marks the final block, 0 one that more follow; the block type bits stay 0 for stored.
        // The length comes next and then its complement, both low byte first: 34465 is 0x86A1,
        // written A1 86 5E 79.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(pos), raw.begin() + static_cast<ptrdiff_t>(pos + n));
        pos += n;
        if (last)
            break;
    }
    // The Adler-32 checksum of the uncompressed bytes, filter bytes included. Reducing at every
    // byte keeps both sums below 65521, so they cannot overflow. A single byte 1 gives a = 2, b =
    // 2 and the checksum 0x00020002.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(W));
    Put32(ihdr, static_cast<uint32_t>(H));
    // The zeros stand for deflate, the standard row filters and no interlacing; the rows written
    // above in plain order depend on the last.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

// ---- Pictures ---------------------------------------------------------------------------

// A 32 x 32 image on an olive key colour: a blue disc with a red square and a
// light grey stripe (so the mono image has all its shades).
void MakeImage(TBitmap& B)
{
    B.SetSize(32, 32);
    HDC dc = B.Canvas()->Handle();
    TGdiObject<HBRUSH> key(CreateSolidBrush(RGB(128, 128, 0)));
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, key.Get());
    TGdiObject<HBRUSH> blue(CreateSolidBrush(RGB(0, 0, 200)));
    TGdiObject<HPEN> outline(CreatePen(PS_SOLID, 2, RGB(0, 0, 0)));
    {
        // This inner block puts the old brush and pen back before blue and outline are destroyed;
        // GDI does not delete a brush or pen that is still selected.
        TSelectObject sb(dc, blue.Get()), sp(dc, outline.Get());
        Ellipse(dc, 2, 2, 30, 30);
    }
    TGdiObject<HBRUSH> red(CreateSolidBrush(RGB(230, 30, 30)));
    // FillRect leaves out the right and bottom edges, so this covers pixels 10 to 21, a square of
    // 12.
    RECT sq{10, 10, 22, 22};
    FillRect(dc, &sq, red.Get());
    TGdiObject<HBRUSH> grey(CreateSolidBrush(RGB(220, 220, 220)));
    RECT st{4, 24, 28, 27};
    FillRect(dc, &st, grey.Get());
}

// A 16 x 16 tile of two browns with a light dot: a pattern to lie on.
void MakeTile(TBitmap& B)
{
    B.SetSize(16, 16);
    TCanvas* c = B.Canvas();
    c->Brush.Color = RGB(150, 110, 70);
    c->FillRect(RECT{0, 0, 16, 16});
    c->Brush.Color = RGB(120, 85, 50);
    // Two dark squares on the diagonal make a checkerboard that runs on without a seam when the
    // tile is repeated.
    c->FillRect(RECT{0, 0, 8, 8});
    c->FillRect(RECT{8, 8, 16, 16});
    c->Brush.Color = RGB(255, 0, 255); // the transparent colour of the tile panel
    c->FillRect(RECT{6, 6, 10, 10});
    // The bottom left pixel lies outside both dark squares and would otherwise be the lighter
    // brown; it gets the dot's magenta.
    c->SetPixel(0, 15, RGB(255, 0, 255));
}

// ---- The shots ---------------------------------------------------------------------------

struct TShot {
    // Also the caption that main puts below the cell.
    std::wstring Label;
    int Width, Height;                          // the cell's size
    // Called when the form is shown and the cell has its bounds and parent, so it may set the
    // focus or send messages to what it makes.
    std::function<void(TVPanel* Cell)> Make;    // makes the control(s) in the cell
};

// An empty menu is enough: the shots show a button that has a menu, and nothing here opens it.
TPopupMenu* Menu(TComponent* Owner)
{
    auto* m = VNew<TPopupMenu>(Owner);
    return m;
}

// The common start of the button shots: 60 x 60 at (8, 8) with MakeImage's picture. The owner is
// the cell's owner, which is the form, while the cell is only the parent. Callers change bounds,
// layout or state on the button returned.
TVExplorerButton* Button(TVPanel* Cell, const std::wstring& Caption, TVExplorerButtonOptions Options)
{
    auto* b = VNew<TVExplorerButton>(Cell->Owner());
    b->SetBounds(8, 8, 60, 60);
    TBitmap image;
    MakeImage(image);
    b->SetBitmap(&image);
    b->SetOptions(Options);
    b->SetCaption(Caption);
    b->SetParent(Cell);
    return b;
}

// Sends the enter message itself, so the hot look does not depend on where the real mouse is; no
// leave message is sent after it.
void Hover(TVExplorerButton* B) { B->Perform(CM_MOUSEENTER); }
// Enters first, as a real click would, and sends no button-up, so the button stays pressed for the
// picture. ReleaseCapture then gives up any mouse capture the press took, which would otherwise
// draw later mouse input to this button.
void Press(TVExplorerButton* B, int X = 5, int Y = 5)
{
    B->Perform(CM_MOUSEENTER);
    B->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X, Y));
    ReleaseCapture();
}

// Paints its client area with a named background painter.
class TFillBox : public TVCustomControl {
public:
    // The painter's name from FormFillList; Paint looks it up again at each painting.
    std::wstring Painter;

protected:
    void Paint() override { PaintFormFill(Painter, Canvas(), Width(), Height(), RGB(220, 210, 190)); }
};

// The plain set of button options; shots that need more or them onto it, and the others give a
// list of their own.
const TVExplorerButtonOptions Std = ButtonOptions({boPopupMark, boShowBevel, boShowDownPattern});

// Builds descriptions only: controls come into being when a shot's Make is called. The order of
// the list is the order in the picture, row by row.
std::vector<TShot> Shots()
{
    std::vector<TShot> s;
    // Panels.
    auto panel = [](TVPanel* Cell, TPanelBevel Outer, TPanelBevel Inner, int Width) {
        // The helper sets every bevel setting explicitly, so a panel shot differs from the next
        // only in what its own lines change.
        auto* p = VNew<TVPanel>(Cell->Owner());
        p->SetBounds(10, 10, 120, 50);
        p->SetBevelOuter(Outer);
        p->SetBevelInner(Inner);
        p->SetBevelWidth(Width);
        p->SetParent(Cell);
        return p;
    };
    // The shots capture by value because they run after this function has returned; a reference to
    // the local helper would then be dangling.
    s.push_back({L"panel raised", 140, 70, [=](TVPanel* c) { panel(c, bvRaised, bvNone, 1)->SetCaption(L"Raised"); }});
    s.push_back({L"panel lowered", 140, 70, [=](TVPanel* c) { panel(c, bvLowered, bvNone, 1)->SetCaption(L"Lowered"); }});
    s.push_back({L"raised+lowered x2", 140, 70, [=](TVPanel* c) {
                     auto* p = panel(c, bvRaised, bvLowered, 2);
                     p->SetBorderWidth(3);
                     p->SetCaption(L"Two bevels");
                 }});
    // Both bevels are off, so the single border is the only edge to be seen.
    s.push_back({L"bsSingle", 140, 70, [=](TVPanel* c) {
                     auto* p = panel(c, bvNone, bvNone, 1);
                     p->SetBorderStyle(bsSingle);
                     p->SetCaption(L"Single border");
                 }});
    s.push_back({L"text raised", 140, 70, [=](TVPanel* c) {
                     auto* p = panel(c, bvRaised, bvNone, 1);
                     p->SetTextStyle(tsRaised);
                     p->Font()->SetHeight(-16);
                     p->SetCaption(L"Raised text");
                 }});
    s.push_back({L"text shadow", 140, 70, [=](TVPanel* c) {
                     auto* p = panel(c, bvRaised, bvNone, 1);
                     p->SetTextStyle(tsShadow);
                     p->Font()->SetHeight(-16);
                     p->Font()->SetColor(RGB(0, 0, 160));
                     p->SetCaption(L"Shadow text");
                 }});
    s.push_back({L"disabled caption", 140, 70, [=](TVPanel* c) {
                     auto* p = panel(c, bvRaised, bvNone, 1);
                     p->Font()->SetHeight(-16);
                     p->SetCaption(L"Disabled");
                     p->SetEnabled(false);
                 }});
    s.push_back({L"tiled picture", 140, 70, [=](TVPanel* c) {
                     auto* p = VNew<TVPanel>(c->Owner());
                     TBitmap tile;
                     MakeTile(tile);
                     p->SetPicture(&tile);
                     p->SetBounds(10, 10, 120, 50);
                     p->SetBorderWidth(4);
                     p->SetColor(RGB(255, 255, 160));
                     p->SetCaption(L"Tiles");
                     p->SetParent(c);
                 }});
    s.push_back({L"transparent tiles", 140, 70, [=](TVPanel* c) {
                     // Colours the cell itself green, so whatever shows through the transparent
                     // panel stands out from the usual button face.
                     c->SetColor(RGB(40, 140, 40));
                     auto* p = VNew<TVPanel>(c->Owner());
                     TBitmap tile;
                     MakeTile(tile);
                     p->SetPicture(&tile);
                     p->SetBounds(10, 10, 120, 50);
                     p->SetBorderWidth(4);
                     p->SetTransparent(true);
                     p->SetParent(c);
                 }});
    // Explorer buttons in each state.
    s.push_back({L"flat", 76, 90, [](TVPanel* c) { Button(c, L"Flat", Std); }});
    s.push_back({L"hot", 76, 90, [](TVPanel* c) { Hover(Button(c, L"Hot", Std)); }});
    s.push_back({L"pressed", 76, 90, [](TVPanel* c) { Press(Button(c, L"Press", Std)); }});
    s.push_back({L"down", 76, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"Down", Std);
                     // The two shots with a button held down use different groups, 1 here and 2
                     // for the icon-only one.
                     b->SetGroupIndex(1);
                     b->SetDown(true);
                 }});
    s.push_back({L"disabled", 76, 90, [](TVPanel* c) { Button(c, L"Off", Std)->SetEnabled(false); }});
    s.push_back({L"mono", 76, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"Mono", Std | ButtonOptions({boMonoDisplay}));
                     b->SetShadingType(stLight);
                 }});
    s.push_back({L"mono hot", 76, 90, [](TVPanel* c) { Hover(Button(c, L"Mono", Std | ButtonOptions({boMonoDisplay}))); }});
    s.push_back({L"drop menu", 76, 90, [](TVPanel* c) {
                     Button(c, L"Deliver", Std)->SetDropDownMenu(Menu(c->Owner()));
                 }});
    s.push_back({L"office", 90, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"Office", Std);
                     b->SetBounds(8, 8, 72, 60);
                     b->SetDropDownStyle(ddsOffice);
                     b->SetDropDownMenu(Menu(c->Owner()));
                     Hover(b);
                 }});
    s.push_back({L"bitmap left", 150, 60, [](TVPanel* c) {
                     auto* b = Button(c, L"Default notebook", ButtonOptions({boShowBevel}));
                     b->SetBounds(5, 5, 140, 41);
                     b->SetLayout(blBitmapLeft);
                     b->SetAlignment(taLeftJustify);
                     b->SetUnselectedFontColor(clNavy);
                 }});
    s.push_back({L"bitmap right, hot", 150, 60, [](TVPanel* c) {
                     auto* b = Button(c, L"Right", Std);
                     b->SetBounds(5, 5, 140, 41);
                     b->SetLayout(blBitmapRight);
                     Hover(b);
                 }});
    s.push_back({L"bottom, lowered", 100, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"Bottom", Std);
                     b->SetLayout(blBitmapBottom);
                     b->SetBevelStyle(bsLowered);
                     Hover(b);
                 }});
    s.push_back({L"icon only, down", 100, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"&Read", ButtonOptions({boIconOnly, boShowBevel, boShowDownPattern}));
                     b->SetBounds(8, 8, 34, 34);
                     b->SetButtonSize(bsSmall);
                     // Repeats the bounds after SetButtonSize, so the button ends at 34 x 34 even
                     // if the change of size altered them.
                     b->SetBounds(8, 8, 34, 34);
                     b->SetGroupIndex(2);
                     b->SetDown(true);
                 }});
    s.push_back({L"word wrap", 90, 90, [](TVPanel* c) {
                     auto* b = Button(c, L"A caption that wraps", Std | ButtonOptions({boWordWrap}));
                     b->SetBounds(8, 8, 74, 70);
                 }});
    s.push_back({L"transparent on tiles", 160, 90, [](TVPanel* c) {
                     TBitmap tile;
                     MakeTile(tile);
                     auto* back = VNew<TVPanel>(c->Owner());
                     back->SetPicture(&tile);
                     back->SetBounds(4, 4, 150, 70);
                     back->SetBevelOuter(bvNone);
                     back->SetParent(c);
                     auto* a = Button(c, L"Back", ButtonOptions({boTransparent, boShowBevel}));
                     // Button() has put it into the cell, so it moves to the tiled panel here. The
                     // bounds follow the move, because they are relative to the parent.
                     a->SetParent(back);
                     a->SetBounds(5, 5, 60, 60);
                     a->SetUnselectedFontColor(clWhite);
                     auto* b = Button(c, L"Hot", ButtonOptions({boTransparent, boShowBevel}));
                     b->SetParent(back);
                     b->SetBounds(80, 5, 60, 60);
                     Hover(b);
                 }});
    // The background painters, by name.
    if (const TStringList* fills = FormFillList())
        for (int k = 0; k < fills->Count(); ++k) {
            // A copy of its own for each shot: the loop variable is gone by the time Make runs.
            std::wstring name = fills->Strings(k);
            // One shot for each painter in the list, so the number of shots grows with it. The box
            // of 96 x 60 leaves 2 pixels free on each side of the 100 x 64 cell.
            s.push_back({name, 100, 64, [name](TVPanel* c) {
                             auto* f = VNew<TFillBox>(c->Owner());
                             f->Painter = name;
                             f->SetTransparent(false);
                             f->SetBounds(2, 2, 96, 60);
                             f->SetParent(c);
                         }});
        }
    // Tab controls: the binder's tabs on the right over a picture, the other
    // positions, images and the drawing modes.
    auto tabs = [](TVPanel* Cell, TTabPosition Pos, int W, int H) {
        // Makes a control with three tabs; callers give a size 8 less than the space around it,
        // which leaves 4 pixels on each side.
        auto* t = VNew<TVTabControl>(Cell->Owner());
        t->SetBounds(4, 4, W, H);
        t->SetTabPosition(Pos);
        t->SetTabHeight(20);
        t->Font()->SetName(L"Arial");
        t->Font()->SetHeight(-15);
        t->Font()->SetColor(clBlack);
        t->SetTabActiveFont(t->Font());
        t->SetParent(Cell);
        for (const wchar_t* c : {L"Clippings", L"Recipes", L"Travel"})
            t->AddTab(c, nullptr);
        // Picks the middle tab, Recipes, once the tabs exist, so there is an inactive tab on
        // either side of the active one.
        t->SetTabIndex(1);
        return t;
    };
    s.push_back({L"tabs right (binder)", 150, 170, [=](TVPanel* c) {
                     TBitmap tile;
                     MakeTile(tile);
                     auto* back = VNew<TVPanel>(c->Owner());
                     back->SetPicture(&tile);
                     back->SetBounds(2, 2, 146, 166);
                     back->SetBevelOuter(bvNone);
                     back->SetParent(c);
                     // The parent is the tiled panel and not the cell, so the tiles are what lies
                     // behind the transparent tabs.
                     auto* t = tabs(back, tpRight, 138, 158);
                     t->SetColor(clSilver);
                     t->SetTabActiveColor(clSilver);
                     TFont active;
                     // Copies the tabs' font before changing it, so the active tab differs in
                     // colour and underline alone; assigning last would undo both changes.
                     active.Assign(t->Font());
                     active.SetColor(clRed);
                     active.SetStyle(fsUnderline);
                     t->SetTabActiveFont(&active);
                     t->SetTabIconJustification(ijDefault);
                     t->SetTabJustification(tjRightText);
                     t->SetTransparent(true);
                 }});
    s.push_back({L"tabs left, mode 2", 150, 170, [=](TVPanel* c) {
                     auto* t = tabs(c, tpLeft, 142, 162);
                     t->SetDefaultDrawing(ddMode2);
                     t->SetColor(RGB(230, 230, 200));
                     t->SetTabActiveColor(RGB(255, 255, 255));
                 }});
    s.push_back({L"tabs top, images", 250, 90, [=](TVPanel* c) {
                     auto* list = VNew<TImageList>(c->Owner());
                     // The list gets the size of its pictures, 16 x 16, before any is added.
                     list->SetSize(16, 16);
                     for (TColor k : {RGB(200, 0, 0), RGB(0, 150, 0), RGB(0, 0, 200)}) {
                         TBitmap b;
                         b.SetSize(16, 16);
                         b.Canvas()->Brush.Color = k;
                         b.Canvas()->FillRect(RECT{2, 2, 14, 14});
                         list->AddMasked(&b, clBlack);
                     }
                     auto* t = tabs(c, tpTop, 242, 82);
                     t->SetImages(list);
                 }});
    s.push_back({L"tabs bottom, mode 3", 250, 90, [=](TVPanel* c) {
                     auto* t = tabs(c, tpBottom, 242, 82);
                     t->SetDefaultDrawing(ddMode3);
                     t->SetTabActiveColor(RGB(255, 255, 160));
                 }});
    // The table of contents with the main window's settings, and a label being edited.
    auto toc = [](TVPanel* Cell) {
        auto* t = VNew<TVTableOfContents>(Cell->Owner());
        t->SetBorderStyle(tbsNone);
        t->SetBounds(4, 4, 192, 162);
        t->SetParent(Cell);
        t->SetIndent(35);
        t->Font()->SetName(L"MS Sans Serif");
        t->Font()->SetHeight(-17);
        t->Font()->SetStyle(fsBold);
        t->Font()->SetColor(clBlack);
        t->SetColor(RGB(255, 255, 0));
        t->SetHotColor(RGB(0, 255, 0));
        t->ItemFont()->SetName(L"MS Sans Serif");
        t->ItemFont()->SetHeight(-17);
        t->ItemFont()->SetColor(clWindowText);
        t->SetLineColor(RGB(0, 255, 255));
        t->SetLineHeight(24);
        t->SetLinePosition(-1);
        t->SetHiliteBackgnd(clNone);
        t->SetHiliteColor(RGB(0, 128, 0));
        // Keeps the selected node marked while another control has the focus, as in the first of
        // the two shots.
        t->SetHideSelection(false);
        // A null parent makes a top-level node. The three sections have two pages, none and one,
        // so nodes with and without children are both shown.
        TTreeNode* travel = t->Items()->AddChild(nullptr, L"Travel");
        t->Items()->AddChild(travel, L"Timetables");
        TTreeNode* maps = t->Items()->AddChild(travel, L"City maps");
        t->Items()->AddChild(nullptr, L"Empty section");
        TTreeNode* recipes = t->Items()->AddChild(nullptr, L"Recipes");
        t->Items()->AddChild(recipes, L"Bread");
        // Expanded only now, because a tree view does not open a node that has no children yet.
        travel->Expand();
        recipes->Expand();
        maps->SetSelected(true);
        return t;
    };
    s.push_back({L"table of contents", 200, 170, [=](TVPanel* c) { toc(c); }});
    s.push_back({L"toc, editing a label", 200, 170, [=](TVPanel* c) {
                     TVTableOfContents* t = toc(c);
                     // The tree view edits a label only while it has the focus. EditSelection
                     // works on the node toc selected, City maps. As this is the last shot, no
                     // later one takes the focus and ends the editing.
                     t->SetFocus();
                     t->EditSelection();
                 }});
    // Further controls are added here.
    return s;
}

// The folder with its closing backslash: C:\build\controls_shot.exe gives C:\build\. Without any
// separator find_last_of answers npos, npos + 1 is 0 and the result is empty, which makes the file
// name relative to the current directory.
std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

} // namespace

int main()
{
    InitCommonControls();
    const int formWidth = 1270, labelHeight = 16, gap = 6;
    auto* form = VNew<TForm>(nullptr);
    // With no border or title the window rectangle copied below is just the sheet.
    form->SetBorderStyle(bsNone);
    // The height of 700 is provisional; the real one is known once all the cells are placed.
    form->SetBounds(0, 0, formWidth, 700);
    auto* sheet = VNew<TVPanel>(form);
    sheet->SetBevelOuter(bvNone);
    sheet->SetColor(clBtnFace);
    sheet->SetParent(form);
    // The sheet fills the form and so follows its later change of height.
    sheet->SetAlign(alClient);

    int x = gap, y = gap, rowHeight = 0;
    for (const TShot& shot : Shots()) {
        // Starts a new row when the cell would pass 1270 - 6 = 1264. The first eight panels, 140
        // wide and 146 apart, end at 1168; the ninth would end at 1314, so it opens the second row
        // at y = 6 + 86 + 6 = 98, where 86 is the cell height of 70 and its label's 16.
        if (x + shot.Width > formWidth - gap) {
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        auto* cell = VNew<TVPanel>(form);
        cell->SetBevelOuter(bvLowered);
        cell->SetColor(clBtnFace);
        cell->SetBounds(x, y, shot.Width, shot.Height);
        cell->SetParent(sheet);
        auto* label = VNew<TVPanel>(form);
        label->SetBevelOuter(bvNone);
        label->SetTextStyle(tsNone);
        label->SetBounds(x, y + shot.Height, shot.Width, labelHeight);
        label->SetCaption(shot.Label);
        label->SetParent(sheet);
        // Must come before Make: a shot that sets the focus or sends mouse messages needs windows
        // that are there and visible. On later passes the form is already shown.
        form->Show();
        shot.Make(cell);
        x += shot.Width + gap;
        // The tallest cell with its label decides where the next row starts.
        rowHeight = std::max(rowHeight, shot.Height + labelHeight);
    }
    // The last row is not closed by a wrap in the loop, so its height is added here.
    int height = y + rowHeight + gap;
    form->SetBounds(0, 0, formWidth, height);
    form->Show();
    // The pixels are taken from the screen, so any window lying over the form would end up in the
    // picture.
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    // Let every window paint (transparent buttons capture what lies under them).
    DWORD until = GetTickCount() + 1500;
    // Runs for a fixed time and not until the queue is empty, since painting one control can lead
    // to more messages for another.
    while (GetTickCount() < until) {
        Application->ProcessMessages();
        Sleep(20);
    }

    RECT r;
    GetWindowRect(form->Handle(), &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Copying from the screen gets the child windows as they are displayed. The desktop has to be
    // large enough for the whole form, as pixels beyond its edge are not there to copy.
    HDC screen = GetDC(nullptr);
    TBitmap shot;
    shot.SetSize(w, h);
    BitBlt(shot.Canvas()->Handle(), 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(w) * h * 3);
    // Goes through the rows top-down, the order EncodePng expects: pixel (xx, yy) starts at byte
    // (yy * w + xx) * 3. A COLORREF keeps red in its lowest byte, so the three parts are taken out
    // one by one.
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            COLORREF c = shot.Canvas()->Pixel(xx, yy);
            rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    std::vector<uint8_t> png = EncodePng(w, h, rgb);
    std::wstring file = ExeFolder() + L"controls_shot.png";
    FILE* f = _wfopen(file.c_str(), L"wb");
    if (!f) {
        fwprintf(stderr, L"cannot write %ls\n", file.c_str());
        return 1;
    }
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
    // Calling Shots() again is only for the count and makes no further controls.
    wprintf(L"%ls: %d x %d pixels, %d shots\n", file.c_str(), w, h, static_cast<int>(Shots().size()));
    // The form is the owner of the sheet, the cells, the labels and the controls in them, so they
    // go with it.
    delete form;
    return 0;
}

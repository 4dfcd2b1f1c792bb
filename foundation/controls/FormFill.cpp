/*
 * Paints named window backgrounds from a small tile, from direct drawing on the canvas, or from
 * both. At start-up Init registers the built-in painters in one sorted list. PaintFormFill looks a
 * name up, hands the painter a context with a new tile, and afterwards repeats the tile itself
 * only for the painters that IsTileProc lists. The others use the tile as scratch space: they fill
 * it, copy it out with RepeatTile or Scatter, and may then draw it anew. Random positions come
 * from one shared generator, so a painter that uses it changes what the next one gets.
 */
#include "foundation/controls/FormFill.h"

#include "classlib/ControlCanvas.h"
#include "classlib/CustomControls.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int T = FormFillTileSize;

// An entry of the list: the painter and its kind.
class TFormFillEntry : public TObject {
public:
    TFormFillEntry(TFormFillProc P, bool Tile) : Proc(P), IsTile(Tile) {}
    TFormFillProc Proc;
    bool IsTile;
};

// List holds bare pointers to the objects that Entries owns. Each entry is allocated separately,
// so its address stays valid when the vector grows.
struct TRegistry {
    TStringList List;
    std::vector<std::unique_ptr<TFormFillEntry>> Entries;
};

// Returns the pointer by reference because RegisterFormFill fills it in on first use. As a local
// static it is ready even when a registration runs during static initialisation.
std::unique_ptr<TRegistry>& Registry()
{
    static std::unique_ptr<TRegistry> r; // freed when the unit is finalised
    return r;
}

std::minstd_rand& Random()
{
    static std::minstd_rand r(static_cast<unsigned>(GetTickCount()));
    return r;
}

// Gives 0 .. N - 1, and 0 for an N of 0 or less, so an empty client area causes no division by
// zero.
int RandomBelow(int N) { return N > 0 ? static_cast<int>(Random()() % static_cast<unsigned>(N)) : 0; }

// The system colours are looked up on each call, so a changed colour scheme shows at the next
// paint.
COLORREF Hi() { return ColorToRGB(clBtnHighlight); }
COLORREF Sh() { return ColorToRGB(clBtnShadow); }
COLORREF Face() { return ColorToRGB(clBtnFace); }

// ---- Shared routines ------------------------------------------------------------------

// Pen and brush of a colour selected into the tile context (the previous ones
// kept in the context's slots, restored by Deselect).
void SelectPen(TFormFillContext& C, COLORREF Colour)
{
    HGDIOBJ old = SelectObject(C.TileDC, CreatePen(PS_SOLID, 1, Colour));
    if (!C.OldPen)
        C.OldPen = old;
    else
        DeleteObject(old);
}

void SelectBrush(TFormFillContext& C, COLORREF Colour)
{
    HGDIOBJ old = SelectObject(C.TileDC, CreateSolidBrush(Colour));
    if (!C.OldBrush)
        C.OldBrush = old;
    else
        DeleteObject(old);
}

// Puts the original objects back and deletes the last ones made here, in that order, because a pen
// or brush must not be deleted while it is selected. With empty slots it does nothing, so a second
// call is harmless.
void Deselect(TFormFillContext& C)
{
    if (C.OldPen)
        DeleteObject(SelectObject(C.TileDC, C.OldPen));
    if (C.OldBrush)
        DeleteObject(SelectObject(C.TileDC, C.OldBrush));
    C.OldPen = C.OldBrush = nullptr;
}

void FillTile(TFormFillContext& C, COLORREF Colour)
{
    TGdiObject<HBRUSH> b(CreateSolidBrush(Colour));
    RECT r{0, 0, T, T};
    FillRect(C.TileDC, &r, b.Get());
}

// LineTo leaves out the end point: a line from 0 to T covers pixels 0 .. 29. The coordinates in
// the painters count on this.
void Line(HDC DC, int X1, int Y1, int X2, int Y2, COLORREF Colour)
{
    TGdiObject<HPEN> p(CreatePen(PS_SOLID, 1, Colour));
    TSelectObject s(DC, p.Get());
    MoveToEx(DC, X1, Y1, nullptr);
    LineTo(DC, X2, Y2);
}

// One pixel in the shadow colour and the next one down-right in the highlight
// colour (Reverse: the other way round).
void Speck(HDC DC, int X, int Y, bool Reverse = false)
{
    SetPixel(DC, X, Y, Reverse ? Hi() : Sh());
    SetPixel(DC, X + 1, Y + 1, Reverse ? Sh() : Hi());
}

void Specks(TFormFillContext& C, int N)
{
    // Positions run from 0 to 28, so the second pixel of a speck, one further right and down,
    // still lies in the tile.
    for (int k = 0; k < N; ++k)
        Speck(C.TileDC, RandomBelow(T - 1), RandomBelow(T - 1), RandomBelow(2) == 1);
}

// The tile repeated over R in steps of its size.
void RepeatTile(TFormFillContext& C, const RECT& R)
{
    HDC dc = C.Canvas->Handle();
    // The last column and row are cut to what is left: for a width of 70 the copies start at 0, 30
    // and 60, and the last is 10 wide.
    for (int y = R.top; y < R.bottom; y += T)
        for (int x = R.left; x < R.right; x += T)
            BitBlt(dc, x, y, std::min(T, static_cast<int>(R.right - x)), std::min(T, static_cast<int>(R.bottom - y)),
                   C.TileDC, 0, 0, SRCCOPY);
}

// (W x H) / 225 + 1 copies of the tile's top-left Size x Size part at random places.
void Scatter(TFormFillContext& C, int Size)
{
    HDC dc = C.Canvas->Handle();
    // An area of 300 x 150 gives 45000 / 225 + 1 = 201 copies; the + 1 leaves at least one for a
    // tiny area.
    int n = (C.Width * C.Height) / 225 + 1;
    for (int k = 0; k < n; ++k)
        BitBlt(dc, RandomBelow(C.Width), RandomBelow(C.Height), Size, Size, C.TileDC, 0, 0, SRCCOPY);
}

// Three discs in the tile's top-left 7 x 7 pixels.
void Hole(TFormFillContext& C, COLORREF First, COLORREF Second)
{
    SelectPen(C, First);
    SelectBrush(C, First);
    Ellipse(C.TileDC, 2, 2, 7, 7);
    SelectPen(C, RGB(0xC0, 0xC0, 0xC0));
    SelectBrush(C, First);
    Ellipse(C.TileDC, 1, 1, 6, 6);
    SelectPen(C, First);
    SelectBrush(C, Second);
    Ellipse(C.TileDC, 0, 0, 5, 5);
    Deselect(C);
}

void FillCanvas(TFormFillContext& C, const RECT& R, COLORREF Colour)
{
    TGdiObject<HBRUSH> b(CreateSolidBrush(Colour));
    FillRect(C.Canvas->Handle(), &R, b.Get());
}

// ---- Tiles shared by several painters ---------------------------------------------------

void PittsburgTile(TFormFillContext& C)
{
    FillTile(C, Face());
    Line(C.TileDC, 0, T - 1, 0, 0, Hi());
    Line(C.TileDC, 0, 0, T, 0, Hi());
    Line(C.TileDC, T - 1, 1, T - 1, T, Sh());
    Line(C.TileDC, 1, T - 1, T - 1, T - 1, Sh());
    for (POINT p : {POINT{4, 4}, POINT{24, 4}, POINT{4, 24}, POINT{24, 24}}) // rivets
        Speck(C.TileDC, p.x, p.y, true);
}

void ElPasoTile(TFormFillContext& C)
{
    FillTile(C, Face());
    for (int k = 0; k < 4; ++k) {
        // At most 27, because the second speck reaches x + 2, which is then 29, the tile's last
        // column.
        int x = RandomBelow(T - 2), y = RandomBelow(T - 2);
        Speck(C.TileDC, x, y);
        Speck(C.TileDC, x + 1, y, true);
    }
    // Drawn after the specks so that the grooves stay unbroken. When tiles repeat, column 29 meets
    // column 0 of the next tile and forms a shadow two pixels wide.
    for (int x : {0, 15, 29})
        Line(C.TileDC, x, 0, x, T, Sh());
    for (int x : {1, 16})
        Line(C.TileDC, x, 0, x, T, Hi());
}

// Courses 15 pixels high, joints offset by half a brick.
void BrickOutline(TFormFillContext& C)
{
    Line(C.TileDC, 0, 0, T, 0, Hi());
    Line(C.TileDC, 0, 15, T, 15, Hi());
    Line(C.TileDC, 0, 0, 0, 15, Hi());
    Line(C.TileDC, 15, 15, 15, T, Hi());
}

// ---- The painters -----------------------------------------------------------------------

void Adobe(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    Specks(C, 100);
    RepeatTile(C, C.ClientRect);
    // The plain surface is already on the canvas, so the tile can be drawn anew, now in the
    // window's colour, as the source of the scattered 7 x 7 patches.
    FillTile(C, ColorToRGB(C.Color));
    Specks(C, 150);
    Hole(C, Hi(), Sh());
    Scatter(C, 7);
    Complete = true;
}

void Holes(TFormFillContext& C, bool& Complete)
{
    FillCanvas(C, C.ClientRect, ColorToRGB(C.Color));
    // The tile gets the same colour as the canvas, so the square corners around each scattered
    // hole do not show.
    FillTile(C, ColorToRGB(C.Color));
    Hole(C, Hi(), Sh());
    Scatter(C, 7);
    Complete = true;
}

void Orleans(TFormFillContext& C, bool& Complete)
{
    Holes(C, Complete);
    HDC dc = C.Canvas->Handle();
    for (int x = 0; x < C.Width; x += T) {
        for (int o : {0, 1, 14, 15, 28})
            Line(dc, x + o, 0, x + o, C.Height, Sh());
        for (int o : {13, 16, 29})
            Line(dc, x + o, 0, x + o, C.Height, Hi());
    }
    // Overrides the true that Holes has set, so PaintFormFill answers false here.
    Complete = false;
}

void Alcatraz(TFormFillContext& C, bool& Complete)
{
    PittsburgTile(C);
    // Columns 6 .. 23 lie between the rivets, which take up columns 4 and 5 on the left and 24 and
    // 25 on the right.
    for (int x = 6; x <= 23; ++x)
        Line(C.TileDC, x, 3, x, T - 3, (x % 2) ? Hi() : Sh());
    Complete = false;
}

void Oshawa(TFormFillContext& C, bool& Complete)
{
    ElPasoTile(C);
    Specks(C, 150);
    RepeatTile(C, C.ClientRect);
    Scatter(C, 8);
    Complete = true;
}

void London(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    Specks(C, 150);
    BrickOutline(C);
    RepeatTile(C, C.ClientRect);
    // The 15 x 15 part holds the upper brick's top and left edges, so the scattered copies carry
    // these lines to places off the regular courses.
    Scatter(C, 15);
    Complete = true;
}

void Hollywood(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    TGdiObject<HBRUSH> b(CreateSolidBrush(Hi()));
    // Two opposite quarters of the tile, which make a chequerboard of 15-pixel squares when
    // repeated.
    RECT a{15, 0, 30, 15}, d{0, 15, 15, 30};
    FillRect(C.TileDC, &a, b.Get());
    FillRect(C.TileDC, &d, b.Get());
    Complete = false;
}

void Minsk(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    TGdiObject<HBRUSH> b(CreateSolidBrush(Hi()));
    RECT band{15, 0, 30, 30};
    FillRect(C.TileDC, &band, b.Get());
    Line(C.TileDC, 14, 0, 14, T, Sh());
    // Replaces the band's last column, so the highlight band ends up 14 pixels wide, from 15 to
    // 28, with a shadow line on either side.
    Line(C.TileDC, 29, 0, 29, T, Sh());
    Complete = false;
}

void Hanoi(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    for (POINT p : {POINT{5, 5}, POINT{20, 10}, POINT{10, 20}, POINT{25, 25}})
        Speck(C.TileDC, p.x, p.y);
    Line(C.TileDC, 0, 0, 0, T, Sh());
    Line(C.TileDC, 1, 0, 1, T, Hi());
    Complete = false;
}

void Pittsburg(TFormFillContext& C, bool& Complete)
{
    PittsburgTile(C);
    Complete = false;
}

void Manhattan(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    BrickOutline(C);
    Speck(C.TileDC, 7, 7);
    RepeatTile(C, C.ClientRect);
    HDC dc = C.Canvas->Handle();
    // An area of 300 x 150 gives 200 / 3 = 66 pairs; below 675 square pixels there are none.
    int pairs = (C.Width * C.Height / 225) / 3;
    for (int k = 0; k < pairs; ++k) {
        int x = RandomBelow(C.Width), y = RandomBelow(C.Height);
        Speck(dc, x, y);
        Speck(dc, x + 2, y, true);
    }
    Complete = true;
}

void Honolulu(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    Line(C.TileDC, 0, 0, T, T, Hi());
    // Ends at (-1, T) so that the corner pixel (0, 29) is still drawn.
    Line(C.TileDC, T - 1, 0, -1, T, Sh());
    Line(C.TileDC, 0, 15, 15, 0, Sh());
    Complete = false;
}

void ElPaso(TFormFillContext& C, bool& Complete)
{
    ElPasoTile(C);
    Complete = false;
}

void Sahara(TFormFillContext& C, bool& Complete)
{
    FillTile(C, Face());
    Specks(C, 150);
    RepeatTile(C, C.ClientRect);
    Scatter(C, 15);
    Complete = true;
}

// Margins of the window's colour and a black-outlined highlight panel from
// (5, 5) to (Right, Bottom) with a shadow band of Band pixels along its bottom
// and right.
void PaperPanel(TFormFillContext& C, int Right, int Bottom, int Band)
{
    FillCanvas(C, C.ClientRect, ColorToRGB(C.Color));
    FillCanvas(C, RECT{5 + Band, Bottom, Right + Band, Bottom + Band}, Sh());
    FillCanvas(C, RECT{Right, 5 + Band, Right + Band, Bottom + Band}, Sh());
    HDC dc = C.Canvas->Handle();
    TGdiObject<HPEN> black(CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
    TGdiObject<HBRUSH> hi(CreateSolidBrush(Hi()));
    // Declared after the pen and brush, so that the old objects are selected again before those
    // two are deleted.
    TSelectObject sp(dc, black.Get()), sb(dc, hi.Get());
    Rectangle(dc, 5, 5, Right, Bottom);
}

void Philadelphia(TFormFillContext& C, bool& Complete)
{
    PaperPanel(C, C.Width - 12, C.Height - 12, 7);
    Complete = true;
}

void Smithsonian(TFormFillContext& C, bool& Complete)
{
    PaperPanel(C, C.Width - 12, C.Height - 12, 7);
    HDC dc = C.Canvas->Handle();
    for (int x : {12, C.Width / 2, C.Width - 20}) { // the spine and the two edge grooves
        // From row 6 up to H - 14, which keeps the grooves inside the black outline at rows 5 and
        // H - 13.
        Line(dc, x, 6, x, C.Height - 13, Sh());
        Line(dc, x + 1, 6, x + 1, C.Height - 13, Hi());
    }
    Complete = false;
}

void Harvard(TFormFillContext& C, bool& Complete)
{
    const int W = C.Width, H = C.Height;
    PaperPanel(C, W - 8, H - 8, 3);
    HDC dc = C.Canvas->Handle();
    // A COLORREF holds blue in its high byte and red in its low one, hence 0xFF0000 for blue and
    // 0x0000FF for red. At a height of 100 the rules lie at y = 40 and 60.
    for (int y = 40; y < H - 20; y += 20)
        Line(dc, 8, y, W - 10, y, 0xFF0000); // blue rules
    Line(dc, W / 8, 6, W / 8, H - 9, 0x0000FF); // the red margin
    int d = std::max(2, W / 48);
    // For a height of 400 the punched holes start at y = 50, 150, 250 and 350. Each is a shadow
    // ring and a highlight ring one pixel further down and right, with nothing filled in.
    for (int y = H / 8; y < H - 8; y += H / 4 > 0 ? H / 4 : 1) {
        int x = W / 16;
        TGdiObject<HPEN> sh(CreatePen(PS_SOLID, 1, Sh()));
        TSelectObject sp(dc, sh.Get());
        TSelectObject sb(dc, GetStockObject(NULL_BRUSH));
        Ellipse(dc, x, y, x + d, y + d);
        TGdiObject<HPEN> hi(CreatePen(PS_SOLID, 1, Hi()));
        TSelectObject sp2(dc, hi.Get());
        Ellipse(dc, x + 1, y + 1, x + d + 1, y + d + 1);
    }
    Complete = true;
}

struct TInit {
    TInit()
    {
        Random().seed(static_cast<unsigned>(GetTickCount()));
        struct {
            const wchar_t* Name;
            TFormFillProc Proc;
        } painters[] = {
            {L"Adobe", Adobe},         {L"Orleans", Orleans},         {L"Alcatraz", Alcatraz},
            {L"Holes", Holes},         {L"Oshawa", Oshawa},           {L"London", London},
            {L"Hollywood", Hollywood}, {L"Minsk", Minsk},             {L"Hanoi", Hanoi},
            {L"Pittsburg", Pittsburg}, {L"Manhattan", Manhattan},     {L"Honolulu", Honolulu},
            {L"ElPaso", ElPaso},       {L"Sahara", Sahara},           {L"Smithsonian", Smithsonian},
            {L"Philadelphia", Philadelphia}, {L"Harvard", Harvard},
        };
        for (const auto& p : painters)
            RegisterFormFill(p.Name, p.Proc);
    }
} Init;

// A painter that only draws its tile must be listed here, or PaintFormFill will not repeat the
// tile. A painter registered from elsewhere counts as a surface painter and has to cover the area
// itself.
bool IsTileProc(TFormFillProc P)
{
    return P == Alcatraz || P == Hollywood || P == Minsk || P == Hanoi || P == Pittsburg || P == Honolulu ||
           P == ElPaso;
}

// The cast holds because RegisterFormFill stores nothing but TFormFillEntry objects and
// FormFillList hands the list out as const.
TFormFillEntry* Find(const std::wstring& Name)
{
    auto& r = Registry();
    if (!r)
        return nullptr;
    int i = r->List.IndexOf(Name);
    return i < 0 ? nullptr : static_cast<TFormFillEntry*>(r->List.Objects(i));
}

} // namespace

void RegisterFormFill(const std::wstring& Name, TFormFillProc Proc)
{
    auto& r = Registry();
    if (!r)
        r = std::make_unique<TRegistry>();
    if (!Proc)
        return;
    r->Entries.push_back(std::make_unique<TFormFillEntry>(Proc, IsTileProc(Proc)));
    // Sorted insertion, letter case aside.
    int at = 0;
    // Stops at the first name that is not less, so a name registered again goes in front of its
    // earlier entry.
    while (at < r->List.Count() && CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, r->List.Strings(at).c_str(), -1,
                                                  Name.c_str(), -1) == CSTR_LESS_THAN)
        ++at;
    r->List.Insert(at, Name, r->Entries.back().get());
}

const TStringList* FormFillList() { return Registry() ? &Registry()->List : nullptr; }

TFormFillProc FindFormFill(const std::wstring& Name)
{
    TFormFillEntry* e = Find(Name);
    return e ? e->Proc : nullptr;
}

bool IsTileFormFill(const std::wstring& Name)
{
    TFormFillEntry* e = Find(Name);
    return e && e->IsTile;
}

// The same seed, followed by the same sequence of paints and sizes, gives the same picture again,
// for instance to compare two runs.
void SeedFormFill(unsigned Seed) { Random().seed(Seed); }

// False does not mean that nothing was drawn: tile painters leave Complete false although their
// tile is repeated over the area.
bool PaintFormFill(const std::wstring& Name, TCanvas* Canvas, int W, int H, TColor Color)
{
    TFormFillEntry* e = Find(Name);
    if (!e || !Canvas || !Canvas->Handle())
        return false;
    HDC screen = GetDC(nullptr);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and
    // one compatible with that would have no colours.
    TGdiObject<HBITMAP> tile(CreateCompatibleBitmap(screen, T, T));
    TMemoryDC tileDC(screen);
    ReleaseDC(nullptr, screen);
    // Declared last of the three, so the tile is deselected before the memory context and the
    // bitmap are destroyed.
    TSelectObject keep(tileDC.Get(), tile.Get());
    TFormFillContext c;
    c.Canvas = Canvas;
    c.Width = W;
    c.Height = H;
    c.ClientRect = RECT{0, 0, W, H};
    c.Color = Color;
    c.TileDC = tileDC.Get();
    bool complete = false;
    try {
        e->Proc(c, complete);
    } catch (...) {
        // The painter may throw with its own pen or brush still selected; both must leave the tile
        // context before that goes away.
        Deselect(c);
        throw;
    }
    Deselect(c);
    if (e->IsTile)
        RepeatTile(c, c.ClientRect);
    return complete;
}

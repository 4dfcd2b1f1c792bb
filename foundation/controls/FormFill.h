// Named background painters for windows: decorative surfaces (bevelled plates,
// bricks, sand, holes, ruled paper ...) drawn in the system's button colours,
// so that a background follows the user's colour scheme. Each painter is
// registered under its name in one sorted list; nothing in the program picks
// one yet.
//
// A tile painter draws one 30 x 30 tile into the context's tile device
// context; PaintFormFill then repeats it over the client area. A surface
// painter draws onto the canvas itself (some by repeating their tile) and says
// through Complete whether the surface is finished.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Graphics.h"

#include <string>

constexpr int FormFillTileSize = 30;

struct TFormFillContext {
    TCanvas* Canvas = nullptr; // the window's canvas
    int Width = 0, Height = 0;
    RECT ClientRect{};
    TColor Color = 0;          // the window's colour
    HDC TileDC = nullptr;      // a 30 x 30 tile
    HGDIOBJ OldPen = nullptr;  // what the tile context held before a selection
    HGDIOBJ OldBrush = nullptr;
};

using TFormFillProc = void (*)(TFormFillContext& Context, bool& Complete);

// Adds a painter to the sorted list (made by the first registration); a null
// procedure only makes the list.
void RegisterFormFill(const std::wstring& Name, TFormFillProc Proc);
// The list: names, sorted without regard to letter case, each with its entry.
const TStringList* FormFillList();
// The painter of that name (any letter case), or null.
TFormFillProc FindFormFill(const std::wstring& Name);
// Whether the painter of that name draws a tile only.
bool IsTileFormFill(const std::wstring& Name);
// Runs the named painter for a client area of W x H on Canvas with the
// window's colour; a tile painter's tile is repeated over the area. Answers
// the painter's Complete (false for an unknown name).
bool PaintFormFill(const std::wstring& Name, TCanvas* Canvas, int W, int H, TColor Color);
// Seeds the painters' random positions (seeded from the clock at start-up).
void SeedFormFill(unsigned Seed);

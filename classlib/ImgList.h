// Image lists of the class library: TCustomImageList over a comctl32 image list
// (HIMAGELIST), and TChangeLink, by which controls that show a list's images
// learn that the list changed or went.
//
// - The list owns its HIMAGELIST; every change of its images tells the links
//   registered with it (their OnChange, sender: the list).
// - A list that goes tells its links first and then forgets them; a link that
//   goes unregisters itself.
// - GUI thread only.
#pragma once

#include "classlib/Classes.h"
#include "classlib/Graphics.h"

#include <windows.h>
#include <commctrl.h>

#include <vector>

class TCustomImageList;

class TChangeLink : public TObject {
    V_CLASS(TChangeLink)
public:
    TChangeLink() = default;
    ~TChangeLink() override;
    TChangeLink(const TChangeLink&) = delete;
    TChangeLink& operator=(const TChangeLink&) = delete;

    TCustomImageList* Sender() const { return FSender; }
    // Fired with the list as sender whenever it changes.
    TNotifyEvent OnChange;

private:
    TCustomImageList* FSender = nullptr;
    friend class TCustomImageList;
};

class TCustomImageList : public TComponent {
    V_CLASS(TCustomImageList)
public:
    TCustomImageList() = default;
    ~TCustomImageList() override;
    // An empty list of images of W x H pixels (the window's 16 x 16 until set).
    void SetSize(int W, int H);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const;
    // The list's image list, made on first use (32-bit colour with a mask).
    HIMAGELIST Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }

    // Adds an image (and an optional mask) and answers its index.
    int Add(TBitmap* Image, TBitmap* Mask = nullptr);
    // Adds an image whose pixels of MaskColor are transparent.
    int AddMasked(TBitmap* Image, TColor MaskColor);
    void Clear();
    // Draws image Index at (X, Y), transparently where its mask says.
    void Draw(TCanvas* Canvas, int X, int Y, int Index);

    void RegisterChanges(TChangeLink* Link);
    void UnRegisterChanges(TChangeLink* Link);

protected:
    // Tells every registered link.
    virtual void Change();

private:
    HIMAGELIST FHandle = nullptr;
    int FWidth = 16, FHeight = 16;
    std::vector<TChangeLink*> FLinks;
};

class TImageList : public TCustomImageList {
    V_CLASS(TImageList)
public:
    TImageList() = default;
};

/*
 * Wraps a Windows image list that is created when its handle is first needed, and calls the
 * registered links when the images change. A registration is held on both sides, in the list's
 * FLinks and in the link's FSender, and both must be set and cleared together, or one side keeps a
 * pointer to a destroyed object.
 */
#include "classlib/ImgList.h"

#include <algorithm>

V_CLASS_IMPL(TChangeLink, TObject)
V_CLASS_IMPL(TCustomImageList, TComponent)
V_CLASS_IMPL(TImageList, TCustomImageList)

TChangeLink::~TChangeLink()
{
    if (FSender)
        FSender->UnRegisterChanges(this);
}

TCustomImageList::~TCustomImageList()
{
    // Links may outlive the list: with FSender cleared, their destructors do not call back into
    // it.
    std::vector<TChangeLink*> links;
    links.swap(FLinks);
    for (TChangeLink* l : links)
        l->FSender = nullptr;
    if (FHandle)
        ImageList_Destroy(FHandle);
}

void TCustomImageList::SetSize(int W, int H)
{
    if (W <= 0 || H <= 0)
        throw EInvalidOperation(L"Invalid image size");
    // The images go with the handle; the next Handle call makes an empty list of the new size.
    if (FHandle) {
        ImageList_Destroy(FHandle);
        FHandle = nullptr;
    }
    FWidth = W;
    FHeight = H;
    Change();
}

HIMAGELIST TCustomImageList::Handle()
{
    if (!FHandle) {
        FHandle = ImageList_Create(FWidth, FHeight, ILC_COLOR32 | ILC_MASK, 4, 4);
        if (!FHandle)
            throw EOutOfResources(L"Failed to create the image list");
    }
    return FHandle;
}

int TCustomImageList::Count() const { return FHandle ? ImageList_GetImageCount(FHandle) : 0; }

int TCustomImageList::Add(TBitmap* Image, TBitmap* Mask)
{
    if (!Image || Image->Empty())
        return -1;
    // The bitmap's width decides how many images are added: 48 pixels in a list of width 16 give
    // three, and i is the index of the first.
    int i = ImageList_Add(Handle(), Image->Handle(), Mask ? Mask->Handle() : nullptr);
    Change();
    return i;
}

int TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor)
{
    if (!Image || Image->Empty())
        return -1;
    // ImageList_AddMasked changes the image it is given: it works on a copy that
    // is selected into no device context.
    TGdiObject<HBITMAP> copy(static_cast<HBITMAP>(CopyImage(Image->Handle(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    HBITMAP h = copy.Get();
    if (!h)
        return -1;
    int i = ImageList_AddMasked(Handle(), h, MaskColor & 0xFFFFFF);
    Change();
    return i;
}

void TCustomImageList::Clear()
{
    if (FHandle && ImageList_GetImageCount(FHandle) > 0) {
        ImageList_Remove(FHandle, -1);
        Change();
    }
}

void TCustomImageList::Draw(TCanvas* Canvas, int X, int Y, int Index)
{
    if (!Canvas || !Canvas->Handle() || !FHandle || Index < 0 || Index >= Count())
        return;
    ImageList_Draw(FHandle, Index, Canvas->Handle(), X, Y, ILD_TRANSPARENT);
}

void TCustomImageList::RegisterChanges(TChangeLink* Link)
{
    if (!Link || Link->FSender == this)
        return;
    // A link listens to one list at a time.
    if (Link->FSender)
        Link->FSender->UnRegisterChanges(Link);
    FLinks.push_back(Link);
    Link->FSender = this;
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Link)
{
    auto it = std::find(FLinks.begin(), FLinks.end(), Link);
    if (it != FLinks.end())
        FLinks.erase(it);
    if (Link && Link->FSender == this)
        Link->FSender = nullptr;
}

void TCustomImageList::Change()
{
    // Loops over a copy, since a handler may register or unregister links and so change FLinks.
    std::vector<TChangeLink*> links = FLinks;
    for (TChangeLink* l : links)
        if (l->OnChange)
            l->OnChange(this);
}

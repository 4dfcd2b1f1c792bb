// The menus of the built-in extensions' hidden forms, declared as one table per
// form: an item's name, its parent (empty: top level of the named menu),
// caption, group index, shortcut and click handler (a member of the form).
#pragma once

#include "classlib/Menus.h"

#include <map>
#include <string>
#include <vector>

template <class Form> struct TFeatureItem {
    const wchar_t* Name;
    const wchar_t* Parent; // the item above in the table, or empty
    const wchar_t* Caption;
    uint8_t GroupIndex;
    TShortCut ShortCut;
    void (Form::*OnClick)(TObject* Sender);
    const wchar_t* Menu = L""; // the form's menu of a top-level item (empty: the main menu)
};

// Builds the table's items into the form's menus (by component name; the main
// menu under the empty name) and returns them by name.
template <class Form>
std::map<std::wstring, TMenuItem*> BuildFeatureItems(Form* Owner, const std::map<std::wstring, TMenu*>& Menus,
                                                     const std::vector<TFeatureItem<Form>>& Table)
{
    std::map<std::wstring, TMenuItem*> items;
    for (const TFeatureItem<Form>& d : Table) {
        auto* i = VNew<TMenuItem>(static_cast<TComponent*>(Owner));
        i->SetName(d.Name);
        i->SetCaption(d.Caption);
        i->SetGroupIndex(d.GroupIndex);
        if (d.ShortCut != scNone)
            i->SetShortCut(d.ShortCut);
        if (d.OnClick) {
            auto handler = d.OnClick;
            i->OnClick = [Owner, handler](TObject* Sender) { (Owner->*handler)(Sender); };
        }
        if (d.Parent && *d.Parent)
            items.at(d.Parent)->Add(i);
        else
            Menus.at(d.Menu)->Items()->Add(i);
        items[d.Name] = i;
    }
    return items;
}

// Components set up by property name, as a form does: the published-property
// tables of the directory monitor, the threaded timer and the animated bitmap
// (the main window sets its FavoritesMon and BusyIndicator so), and Loaded, which
// runs once a form's components are all set up.
#include "classlib/Forms.h"
#include "classlib/PropInfo.h"
#include "foundation/DirMon.h"
#include "foundation/ThreadedTimer.h"
#include "foundation/controls/AnimBmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

// The properties that C publishes at its own level, in table order.
Strings OwnProperties(TClass C)
{
    Strings inherited;
    for (const TPropInfo* p : GetPropList(C->Parent))
        inherited.push_back(p->Name);
    Strings own;
    for (const TPropInfo* p : GetPropList(C))
        if (std::find(inherited.begin(), inherited.end(), p->Name) == inherited.end())
            own.push_back(p->Name);
    return own;
}

const TPropInfo* Prop(const TObject* O, const wchar_t* Name)
{
    const TPropInfo* p = GetPropInfo(O, Name);
    EXPECT_NE(p, nullptr) << testing::PrintToString(std::wstring(Name));
    return p;
}

} // namespace

TEST(PublishedProperties, TablesOfTheMonitorTheTimerAndTheIndicator)
{
    EXPECT_EQ(OwnProperties(TDirMon::StaticClass()),
              (Strings{L"Directory", L"NotifyFilter", L"OnDirChange", L"Nested", L"OnError", L"OnStart", L"OnStop"}));
    EXPECT_EQ(OwnProperties(TThreadedTimer::StaticClass()),
              (Strings{L"Enabled", L"Interval", L"OnTimer", L"ThreadPriority"}));
    EXPECT_EQ(OwnProperties(TAnimateBmp::StaticClass()),
              (Strings{L"Active", L"AutoSize", L"Bitmap", L"Cols", L"Direction", L"Interval", L"Priority", L"Rows",
                       L"OnTimer", L"Transparent"}));
}

// The favorites monitor and the busy indicator, set up by name as the main
// window does; names are found whatever their letter case.
TEST(PublishedProperties, SetAndReadByName)
{
    auto* mon = VNew<TDirMon>(nullptr);
    SetStrProp(mon, Prop(mon, L"Directory"), L"C:\\Favorites");
    SetOrdProp(mon, Prop(mon, L"notifyfilter"), DirMonBit(dmcFileName) | DirMonBit(dmcDirName));
    SetOrdProp(mon, Prop(mon, L"Nested"), 1);
    int changes = 0;
    TNotifyEvent onChange = [&](TObject*) { ++changes; };
    Prop(mon, L"OnDirChange")->Set(mon, &onChange);
    TDirMonError seen = errBadArgs;
    TDirMonErrorEvent onError = [&](TObject*, TDirMonError E) { seen = E; };
    Prop(mon, L"OnError")->Set(mon, &onError);
    EXPECT_EQ(mon->Directory(), L"C:\\Favorites");
    EXPECT_EQ(GetStrProp(mon, Prop(mon, L"Directory")), L"C:\\Favorites");
    EXPECT_EQ(mon->NotifyFilter(), DirMonBit(dmcFileName) | DirMonBit(dmcDirName));
    EXPECT_EQ(GetOrdProp(mon, Prop(mon, L"NotifyFilter")), DirMonBit(dmcFileName) | DirMonBit(dmcDirName));
    EXPECT_TRUE(mon->Nested());
    ASSERT_TRUE(mon->OnDirChange);
    mon->OnDirChange(mon);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(mon->OnError);
    mon->OnError(mon, errWaitFailed);
    EXPECT_EQ(seen, errWaitFailed);
    TNotifyEvent readBack;
    Prop(mon, L"OnDirChange")->Get(mon, &readBack);
    ASSERT_TRUE(readBack);
    readBack(mon);
    EXPECT_EQ(changes, 2);
    delete mon;

    auto* timer = VNew<TThreadedTimer>(nullptr);
    SetOrdProp(timer, Prop(timer, L"Enabled"), 0);
    SetOrdProp(timer, Prop(timer, L"Interval"), 250);
    SetOrdProp(timer, Prop(timer, L"ThreadPriority"), tpLower);
    TNotifyEvent tick = [](TObject*) {};
    Prop(timer, L"OnTimer")->Set(timer, &tick);
    EXPECT_FALSE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 250);
    EXPECT_EQ(GetOrdProp(timer, Prop(timer, L"Interval")), 250);
    EXPECT_EQ(timer->ThreadPriority(), tpLower);
    EXPECT_TRUE(timer->OnTimer());
    delete timer;

    // The busy indicator: 22 frames of 36 x 36 in one row, every 75 ms, transparent.
    auto* busy = VNew<TAnimateBmp>(nullptr);
    TBitmap strip;
    strip.SetSize(22 * 36, 36);
    SetObjectProp(busy, Prop(busy, L"Bitmap"), &strip);
    SetOrdProp(busy, Prop(busy, L"Cols"), 22);
    SetOrdProp(busy, Prop(busy, L"Interval"), 75);
    SetOrdProp(busy, Prop(busy, L"Transparent"), 1);
    SetOrdProp(busy, Prop(busy, L"Direction"), drBackwards);
    SetOrdProp(busy, Prop(busy, L"Priority"), tpHigher);
    EXPECT_EQ(busy->Bitmap()->Width(), 22 * 36);
    EXPECT_EQ(GetObjectProp(busy, Prop(busy, L"Bitmap")), busy->Bitmap());
    EXPECT_EQ(busy->Cols(), 22);
    EXPECT_EQ(busy->FrameWidth(), 36);
    EXPECT_EQ(busy->Interval(), 75);
    EXPECT_EQ(busy->Timer()->Interval(), 75);
    EXPECT_TRUE(busy->Transparent());
    EXPECT_EQ(busy->Direction(), drBackwards);
    EXPECT_EQ(busy->CurrentCol(), 22);
    EXPECT_EQ(busy->Priority(), tpHigher);
    EXPECT_EQ(busy->Timer()->ThreadPriority(), tpHigher);
    EXPECT_EQ(GetOrdProp(busy, Prop(busy, L"Rows")), 1);
    SetOrdProp(busy, Prop(busy, L"Active"), 1);
    EXPECT_TRUE(busy->Active());
    SetOrdProp(busy, Prop(busy, L"Active"), 0);
    delete busy;
}

namespace {

// Records, for each component, what it saw when its Loaded ran.
struct TLoadedLog {
    static inline std::vector<std::wstring> Calls;
};

class TLoadedProbe : public TComponent {
    V_CLASS(TLoadedProbe)
public:
    void Loaded() override
    {
        TComponent::Loaded();
        // Both siblings exist and have their properties when Loaded runs.
        TLoadedLog::Calls.push_back(Name() + L":" + std::to_wstring(Owner()->ComponentCount()) + L":" + Setting);
    }
    std::wstring Setting;
};
V_CLASS_IMPL(TLoadedProbe, TComponent)

class TLoadedProbeForm : public TForm {
    V_CLASS(TLoadedProbeForm)
public:
    void Create(TComponent* AOwner) override
    {
        TForm::Create(AOwner);
        for (const wchar_t* name : {L"first", L"second"}) {
            auto* c = VNew<TLoadedProbe>(this);
            c->SetName(name);
        }
        for (int k = 0; k < ComponentCount(); ++k)
            static_cast<TLoadedProbe*>(Components(k))->Setting = L"set";
    }
    void Loaded() override
    {
        TForm::Loaded();
        TLoadedLog::Calls.push_back(L"form");
    }
};
V_CLASS_IMPL(TLoadedProbeForm, TForm)

} // namespace

TEST(ComponentLoaded, RunsOnceTheFormsComponentsAreSetUp)
{
    TLoadedLog::Calls.clear();
    TLoadedProbeForm* form = Application->CreateForm<TLoadedProbeForm>();
    EXPECT_EQ(TLoadedLog::Calls, (Strings{L"first:2:set", L"second:2:set", L"form"}));
    delete form;
}

// A scripted stand-in for the browser's subscription manager, registered for the
// calling thread's apartment with CoRegisterClassObject under the system's class
// identifier, so that CoCreateInstance made on that thread finds it.
//
//   FakeSubscriptionMgr fake;
//   ASSERT_TRUE(fake.Register());
//   fake.Subscribed.insert(L"http://127.0.0.1/a.htm");  // answered as subscribed
//   fake.CreateResult = E_FAIL;                           // CreateSubscription fails
//   ... code under test ...
//   fake.Calls();        // every method call, in order, with its arguments
//   fake.LiveObjects();  // manager objects not yet released
//   fake.Revoke();       // also done by the destructor
//
// Created subscriptions join Subscribed. Only the apartment's thread may use it.
#pragma once

#include <windows.h>
#include <subsmgr.h>

#include <set>
#include <string>
#include <vector>

struct FakeSubscriptionCall {
    std::string Method;         // "IsSubscribed", "GetSubscriptionInfo", "CreateSubscription", ...
    std::wstring URL;
    std::wstring FriendlyName;  // CreateSubscription
    HWND Window = nullptr;      // CreateSubscription, DeleteSubscription, ShowSubscriptionProperties
    DWORD Flags = 0;            // CreateSubscription
    int SubsType = -1;          // CreateSubscription, GetDefaultInfo
    bool HasInfo = false;       // a record was passed
    SUBSCRIPTIONINFO Info{};    // a byte copy of the record as it came in
};

class FakeSubscriptionMgr {
public:
    FakeSubscriptionMgr();
    ~FakeSubscriptionMgr();
    FakeSubscriptionMgr(const FakeSubscriptionMgr&) = delete;
    FakeSubscriptionMgr& operator=(const FakeSubscriptionMgr&) = delete;

    // The system's identifiers of the class and of its interface.
    static const CLSID ClassID;
    static const IID InterfaceID;

    bool Register();
    void Revoke();

    // The script.
    HRESULT CreateInstanceResult = S_OK; // what the class factory answers
    HRESULT IsSubscribedResult = S_OK;
    HRESULT CreateResult = S_OK;
    std::set<std::wstring> Subscribed;
    // What GetSubscriptionInfo writes over the schedule of the caller's record.
    SUBSCRIPTIONSCHEDULE ExistingSchedule = SUBSSCHED_MANUAL;

    const std::vector<FakeSubscriptionCall>& Calls() const { return FCalls; }
    std::vector<std::string> CallNames() const;
    void ClearCalls() { FCalls.clear(); }
    int InstancesCreated() const { return FInstancesCreated; }
    int LiveObjects() const { return FLiveObjects; }

private:
    class Manager;
    class Factory;
    friend class Manager;
    friend class Factory;

    std::vector<FakeSubscriptionCall> FCalls;
    int FInstancesCreated = 0;
    int FLiveObjects = 0;
    Factory* FFactory = nullptr;
    DWORD FCookie = 0;
};

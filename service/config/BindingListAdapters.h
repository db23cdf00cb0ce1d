#pragma once
// The adapter table that answers configuration names until the engine
// installs its own: the interfaces of the driver's binding list
// ("Bindings.txt" in the program folder, one "<interface> <TAP name>" per
// line). A name finds its binding by the TAP name (the interface the host
// sees) or by the lower interface's name; the driver numbers the bindings
// from 1 in the order of the list, and the interface index is the TAP's. A
// binding whose TAP does not exist is gone. It knows no own addresses.

#include "service/config/ConfigHooks.h"

class CZtBindingListAdapters : public IZtAdapterTable {
public:
    // The list file; empty: "Bindings.txt" in the program folder.
    explicit CZtBindingListAdapters(const CQelString& path = CQelString());
    bool FindAdapter(const CQelString& name, ZtNamedAdapter& out) override;
    bool IsOwnAddress(uint32_t) override { return false; }

private:
    CQelString m_Path;
};

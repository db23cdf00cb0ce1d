#pragma once
// The adapters page's direct look at the local packet driver:
// CZeltraneApiSml asks the driver for one adapter's record (the short
// 604-byte or the long 17044-byte form) and puts the adapter's connection
// name, the name the user knows it by, over the device name in it.
//
// Connection names: "\DEVICE\NDISWANIP" (any case) is the WAN interface;
// any other device names a network interface (with or without the
// "\DEVICE\" prefix), whose connection name is its alias (ifalias) under the
// system's interface folder. An interface that is not there answers 0; one
// without an alias keeps the device name.

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/ZeltraneIoctl.h"
#include "foundation/net/QelDrvApi.h"

class CZeltraneApiSml : public CQelDrvApi {
public:
    CZeltraneApiSml() : CQelDrvApi(kZeltraneDeviceName) {}
    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned = nullptr) override;

    // 1 with the record filled and named, else 0. A null record asks only
    // whether the adapter exists (the caller's memory is not touched).
    int32_t GetAdapterInfo(int32_t adapter, ZTAdapterInfo* record);
    int32_t GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record);

private:
    int32_t Request(int32_t adapter, void* record, uint32_t size);
    ZTAdapterInfo m_Scratch{};
};

// The device name's connection name into out (size bytes, zero-terminated
// when size > 0): 0 when the interface is not known (out holds the device
// name, or "" when it does not fit), else 1.
int32_t GetAdapterConnectionName(const char* device, char* out, size_t size);
// The folder of the system's interfaces ("/sys/class/net"); tests use their own.
void SetAdapterFolderForTests(const std::string& folder);

// zt_fastpath: registers, removes and clears fast-path connections of the
// daemon, and lists its adapters, for the whole-system tests and benchmarks.
//
//   zt_fastpath list                      one line per adapter: index name mac
//   zt_fastpath clear
//   zt_fastpath register k0=A:P,B:Q k1=C:R,D:S t0=N t1=M m0=DST,SRC m1=DST,SRC
//   zt_fastpath remove k1=C:R,D:S
//   zt_fastpath show k1=C:R,D:S           the registered record whose key 1 is that
//
// Keys are source,destination as address:port; key 0 and key 1 are frames
// received from an adapter; m0/m1 are the Ethernet addresses written into
// frames matching key 0/1 and t0/t1 the adapters they are sent down on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/ZeltraneIoctl.h"
#include "platform/DeviceIo.h"

namespace {

bool ParseAddrPort(const char* s, uint32_t& addr, uint16_t& port) {
    unsigned a, b, c, d, p;
    if (sscanf(s, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &p) != 5 || a > 255 || b > 255 || c > 255 || d > 255 ||
        p > 65535)
        return false;
    addr = a << 24 | b << 16 | c << 8 | d;
    port = uint16_t(p);
    return true;
}

bool ParseKey(const char* s, ZTConnKey& key) {
    const char* comma = strchr(s, ',');
    return comma && ParseAddrPort(s, key.m_SrcAddr, key.m_SrcPort) &&
           ParseAddrPort(comma + 1, key.m_DstAddr, key.m_DstPort);
}

bool ParseMac(const char* s, uint8_t* mac) {
    unsigned m[6];
    if (sscanf(s, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = uint8_t(m[i]);
    return true;
}

bool ParseMacs(const char* s, uint8_t* twelve) {
    const char* comma = strchr(s, ',');
    return comma && ParseMac(s, twelve) && ParseMac(comma + 1, twelve + 6);
}

int List(int dev) {
    uint32_t list[512], returned = 0;
    if (PlatformDeviceIoControl(dev, ZT_IOCTL_GET_ADAPTER_LIST, nullptr, 0, list, sizeof list, &returned))
        return 1;
    for (uint32_t i = 0; i < returned / 4; ++i) {
        ZTAdapterInfo info{};
        uint32_t got = 0;
        PlatformDeviceIoControl(dev, ZT_IOCTL_GET_ADAPTER_INFO, &list[i], 4, &info, sizeof info, &got);
        if (info.m_AdapterIndex == 0xFFFFFFFF)
            continue;
        std::string name;
        for (const char16_t* c = info.m_Name; *c; ++c)
            name += char(*c);
        const uint8_t* m = info.m_CurrentMac;
        printf("%u %s %02x:%02x:%02x:%02x:%02x:%02x\n", info.m_AdapterIndex, name.c_str(), m[0], m[1], m[2],
               m[3], m[4], m[5]);
    }
    return 0;
}

void PrintKey(const char* name, const ZTConnKey& k) {
    printf(" %s=%u.%u.%u.%u:%u,%u.%u.%u.%u:%u", name, k.m_SrcAddr >> 24, (k.m_SrcAddr >> 16) & 255,
           (k.m_SrcAddr >> 8) & 255, k.m_SrcAddr & 255, unsigned(k.m_SrcPort), k.m_DstAddr >> 24,
           (k.m_DstAddr >> 16) & 255, (k.m_DstAddr >> 8) & 255, k.m_DstAddr & 255, unsigned(k.m_DstPort));
}

// Srv_GetTcpOptStr: the record's keys, targets, limits, user and journal.
int Show(int dev, const ZTTcpOptRecord& query) {
    ZTTcpOptRecord out{};
    uint32_t returned = 0;
    uint32_t st = PlatformDeviceIoControl(dev, ZT_IOCTL_GET_TCP_OPT_STR, &query, sizeof query, &out,
                                          sizeof out, &returned);
    if (st != 0 || returned != sizeof out) {
        printf("not registered\n");
        return 1;
    }
    printf("registered");
    PrintKey("k0", out.m_Key0);
    PrintKey("k1", out.m_Key1);
    PrintKey("k2", out.m_Key2);
    PrintKey("k3", out.m_Key3);
    printf(" sides=%02x up=%u%u%u%u", out.m_KeySides, out.m_Key0Up, out.m_Key1Up, out.m_Key2Up, out.m_Key3Up);
    for (int i = 0; i < 4; ++i)
        printf(" t%d=%u/%d", i, uint32_t(out.m_Target[i]), int32_t(out.m_MaxIpLength[i]));
    printf(" ttl2=%d user=%d journal=%d\n", out.m_Ttl2, int32_t(out.m_UserId), out.m_JournalId);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: zt_fastpath list|clear|register ...|remove k1=...|show k1=...\n");
        return 2;
    }
    int dev = PlatformDeviceOpen(kZeltraneDeviceName);
    if (dev < 0) {
        perror("zt_fastpath: cannot open the device");
        return 1;
    }
    std::string cmd = argv[1];
    if (cmd == "list")
        return List(dev);
    ZTTcpOptRequest req{};
    ZTTcpOptRecord& r = req.m_Record;
    r.m_UserId = ZT_NO_USER;
    r.m_Ttl2 = -1;
    for (int i = 0; i < 4; ++i)
        r.m_MaxIpLength[i] = 1500;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        bool ok = (!strncmp(a, "k0=", 3) && ParseKey(a + 3, r.m_Key0)) ||
                  (!strncmp(a, "k1=", 3) && ParseKey(a + 3, r.m_Key1)) ||
                  (!strncmp(a, "t0=", 3) && (r.m_Target[0] = uint32_t(atoi(a + 3)))) ||
                  (!strncmp(a, "t1=", 3) && (r.m_Target[1] = uint32_t(atoi(a + 3)))) ||
                  (!strncmp(a, "m0=", 3) && ParseMacs(a + 3, r.m_Mac[0])) ||
                  (!strncmp(a, "m1=", 3) && ParseMacs(a + 3, r.m_Mac[1]));
        if (!ok) {
            fprintf(stderr, "zt_fastpath: bad argument %s\n", a);
            return 2;
        }
    }
    // Keys 2 and 3 are left unused: a pair that no frame carries.
    r.m_Key2 = {0, 0, 1, 1};
    r.m_Key3 = {0, 0, 2, 2};
    req.m_Operation = cmd == "register" ? ZT_TCPOPT_REGISTER
                      : cmd == "remove" ? ZT_TCPOPT_REMOVE
                                        : ZT_TCPOPT_CLEAR;
    if (cmd == "show")
        return Show(dev, r);
    if (cmd != "register" && cmd != "remove" && cmd != "clear") {
        fprintf(stderr, "zt_fastpath: unknown command %s\n", cmd.c_str());
        return 2;
    }
    uint32_t answer = 0, returned = 0;
    uint32_t st =
        PlatformDeviceIoControl(dev, ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, &answer, 4, &returned);
    printf("%s: status %u answer %d\n", cmd.c_str(), st, int32_t(answer));
    return st == 0 && returned == 4 && answer != 0xFFFFFFFF ? 0 : 1;
}

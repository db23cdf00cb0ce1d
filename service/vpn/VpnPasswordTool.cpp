// zt_vpn_password: what a configuration of the VPN needs written in its
// stored forms, for labs and scripts, under the default key of the program
// folder (ZELTRANE_HOME):
//   zt_vpn_password          the stored form of the password read from the
//                            standard input's first line (the VpnRole
//                            element's Password, HttpProxyVpnPassword); the
//                            password is never an argument, so it stays out
//                            of the process list
//   zt_vpn_password --keys   a new RSA key set as the two elements a primary
//                            server and its members hold: RsaKeys (n, e and
//                            the protected d) and RsaPublicKey (n, e)
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/crypto/Wipe.h"
#include "service/config/VpnPassword.h"
#include "service/vpn/core/VpnRsaKeys.h"

namespace {

int WriteKeys() {
    CVpnRsaKeys keys;
    if (!GenerateRsaKeyPair(keys, [](const CQelString&) { return true; }) || !TestRsaKeyPair(keys)) {
        std::fprintf(stderr, "zt_vpn_password: the key set could not be made\n");
        return 1;
    }
    CQelXmlDocument document(CQelString("Config"));
    CQelXmlElement root = document.CreateElement("Config");
    document.AppendChild(root);
    CQelXmlElement role = document.CreateElement("VpnRole");
    root.AppendChild(role);
    CQelXmlElement pair = document.CreateElement("RsaKeys");
    role.AppendChild(pair);
    // under the default key, which every installation of the lab reads (and
    // writes again under its own key at its next save)
    keys.WriteKeys(document, nullptr);
    std::printf("<RsaKeys n=\"%s\" e=\"%s\" d=\"%s\"/>\n", pair.GetAttribute("n").CStr(),
                pair.GetAttribute("e").CStr(), pair.GetAttribute("d").CStr());
    std::printf("<RsaPublicKey n=\"%s\" e=\"%s\"/>\n", pair.GetAttribute("n").CStr(),
                pair.GetAttribute("e").CStr());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--keys")
        return WriteKeys();
    if (argc != 1) {
        std::fprintf(stderr, "usage: zt_vpn_password [--keys] (the password on the standard input)\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    const std::string stored = EncodeVpnPassword(password);
    QelWipe(password.data(), password.size());
    std::printf("%s\n", stored.c_str());
    return 0;
}

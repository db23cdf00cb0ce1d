#pragma once
// The stored form of the VPN client's password (and of the VPN proxy's) in
// the configuration: the hexadecimal text of 272 bytes, an 8-byte initial
// value, the 8-byte MAC of the 256 plain bytes and the 256 bytes enciphered
// with GOST 28147-89 in CFB mode, both under the cipher's default key and
// that initial value. The plain bytes hold the password, a zero byte and
// padding, the last byte always zero.

#include <string>

#include "foundation/core/QelXmlNode.h"

// The password, or an empty text for any other length, bad hexadecimal
// digits or a failed check.
std::string DecodeVpnPassword(const std::string& stored);
// The stored form of a password of at most 255 bytes (a longer one is cut),
// with a fresh initial value.
std::string EncodeVpnPassword(const std::string& password);

// The administration program never deciphers the stored form: a password
// typed there arrives in the configuration (over the enciphered link) as the
// "VpnRole" element's "NewPassword", which the configuration store turns
// into the stored "Password" here before the document is kept, saved or
// sent anywhere; "NewPassword" is removed. True when there was one.
bool ZtTakeNewVpnPassword(CQelXmlNode vpnRole);

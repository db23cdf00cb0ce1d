#pragma once
// The protected form of the user names and passwords that the client keeps
// in its configuration file. Each value becomes a block (random value, MAC,
// length, the text padded with random bytes) enciphered with GOST 28147-89
// in CFB mode, stored as hexadecimal text. The key of every block is derived
// from the block's random value and the user's own secret (the cipher's
// keyed digest of the secret under itself), 32 random bytes
// in "client.key" in the working folder (mode 0600, made on first use), so
// another local user who reads the configuration file learns nothing. A
// value protected under another secret (a file copied from elsewhere, a
// secret file made anew) fails its MAC and reads as empty.
//
// Credential block, for a text of T bytes, N = max(T, minimum length):
//   0   8  random value, never all zero: the initial value of the key
//          derivation, the MAC and the cipher
//   8   8  MAC of bytes 16 .. 20 + N - 1 before enciphering
//   16  4  T, big-endian
//   20  N  the text, then random bytes up to N
// Bytes 16 to the end are enciphered after the MAC is computed.

#include <cstdint>
#include <string>

#include "foundation/core/QelString.h"

constexpr int32_t kCredentialMinimum = 256;
constexpr int32_t kCredentialSecretSize = 32;

// The client's working folder: ZELTRANE_CLIENT_HOME when set, else
// $XDG_CONFIG_HOME/zeltrane, else ~/.config/zeltrane; made with mode 0700
// when missing. No trailing slash.
std::string ZTClientWorkFolder();

// Reads the secret of folder's "client.key"; a missing, unreadable or short
// file is made anew (mode 0600, written whole to a temporary file renamed
// over it). False when no secret could be had (the folder is not writable).
bool ZTClientSecret(const std::string& folder, uint8_t secret[kCredentialSecretSize]);

// The 32-byte key of a block with this initial value under the working
// folder's secret; false (and a key of zero bytes) without a secret.
bool DeriveUserKey(uint8_t key[32], const uint8_t iv[8]);

// Replaces text by its credential block (binary). False when the key could
// not be derived; the text is then empty.
bool EncryptCredentialBlock(CQelString& text, int32_t minimum);
// Replaces a block by the text it holds; false when any check fails (the
// text is then empty).
bool DecryptCredentialBlock(CQelString& text);
// The stored form: the block as upper-case hexadecimal, the last byte first.
bool EncryptCredential(CQelString& text);
// Reads a stored value back. A text that is not hexadecimal of even length
// stays as it is and the result is false: callers use it as plain text.
bool DecryptCredential(CQelString& text);

// Whether a stored value is in the hexadecimal form (even length, digits of
// either case); a value that is not is a plain text.
bool IsCredentialHex(const CQelString& text);
// What a stored value reads as: the deciphered text, or a plain value as it is.
CQelString CredentialText(const CQelString& stored);

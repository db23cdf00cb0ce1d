#pragma once
// The state document's compressed block (type 55): the same document as
// block 2, sent to a GUI that asked for it with the LinkOptions command
// (StateBlocks="deflate"), since an XML document of connection rows shrinks
// some tenfold and the link's cipher, which runs once per GUI, costs per byte.
// The body is the document's length (4 bytes, big-endian) and then its zlib
// stream. A service that knows no LinkOptions skips the command, and a GUI
// that never sends it gets block 2 alone, so either end may be older.

#include <cstddef>
#include <cstdint>
#include <string>

// The command a GUI sends once its link runs, to take the compressed block.
inline constexpr const char* kGuiLinkOptionsCommand =
    "<GuiCommands><LinkOptions StateBlocks=\"deflate\"/></GuiCommands>";

// The most a compressed document may inflate to at the GUI (some 250,000
// connections' rows): its length is read before the stream, so a forged one
// takes no more room than this.
inline constexpr size_t kGuiMostInflatedState = size_t(1) << 28;

// The Adler-32 of zlib's streams (adler: 1 at the start, or the value of
// the bytes before), the same value as zlib's adler32.
uint32_t GuiAdler32(uint32_t adler, const void* data, size_t length);

// The body of block 55 for that document (fast compression: the service
// makes it once a second for all GUIs).
std::string GuiDeflateState(const std::string& document);
// The document of a block 55 body; false when the body is short, not a
// zlib stream, longer than most or than its length says, or shorter.
bool GuiInflateState(const std::string& body, size_t most, std::string* document);

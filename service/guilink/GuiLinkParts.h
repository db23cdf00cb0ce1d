// The pieces of the GUI link's service end that are built beside the server:
// the command interpreter and the state document. The server's connection
// offers them this view of itself.
#pragma once

#include <cstdint>
#include <string>

class IZtGuiCommandLink {
public:
    virtual ~IZtGuiCommandLink() = default;
    // Frames, enciphers and queues one block; false when it was dropped.
    virtual bool SendBlock(uint32_t type, const std::string& body) = 0;
    // The connection's state-section mask.
    virtual uint32_t GetStateMask() const = 0;
    virtual void SetStateMask(uint32_t mask) = 0;
    // Builds and queues the state document now, as the state timer does.
    virtual void PushStateNow() = 0;
    // The GUI takes its state documents compressed (block 55) from now on.
    virtual void SetStateBlocksDeflated(bool on) { (void)on; }
};

// Carries out one command document (the body of a type-102 block) on the
// connection's socket thread; defined by the command interpreter.
void ZtGuiRunCommands(IZtGuiCommandLink& link, const std::string& text);

// The state document with the given sections (the body of a type-2 or
// type-51 block); defined by the state document's builder.
std::string ZtGuiStateDocument(uint32_t sections);

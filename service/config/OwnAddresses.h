#pragma once
// The gateway's own adapter addresses as the engine's adapter table last
// published them (a rule's "FirewallIP", a user's fixed addresses): read
// without any lock, replaced whole whenever the adapters are read again, so
// that a rule match never waits for the global lock that guards the
// adapter table itself. Until the engine publishes, the list is empty.

#include <cstdint>
#include <vector>

// Replaces the list (any order, duplicates allowed).
void ZtPublishOwnAddresses(std::vector<uint32_t> addresses);
// The address is in the list last published.
bool ZtIsPublishedOwnAddress(uint32_t ip);

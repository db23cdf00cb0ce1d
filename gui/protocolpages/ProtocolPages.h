#pragma once
// The protocol, cache, shaper and congestion-control pages' registration
// with the main sheet's page factory.

// Registers the pages of this folder under their class names.
void RegisterProtocolPages();

#pragma once
// The per-socket choice of the TCP congestion-control algorithm (the
// TCP_CONGESTION socket option). "default" sets nothing: the socket keeps the
// system's standard algorithm. Any other name is applied when the running
// kernel offers it (its list of available algorithms); a name it lacks is
// first asked of the module loader (modprobe tcp_<name>, run with an
// argument vector, only for a plain name and only as root), once per name,
// and only for a name of the local list (cclist.xml): a peer's names never
// reach the loader. The kernel's list and the loader are replaceable for tests.

#include <functional>
#include <set>
#include <string>

namespace ZtCongestion {

// Sets the algorithm on the socket; false with the thread's Winsock last
// error set (WSAEINVAL for a name the kernel lacks, else the call's error).
bool Apply(int fd, const std::string& name);
// Whether the name could be applied: "default", or a name in the kernel's list
// (after one try of the loader).
bool Available(const std::string& name);
// The algorithm a socket uses, empty when it cannot be read.
std::string OfSocket(int fd);
// A name the loader may be asked for: 1 to 15 letters, digits and '_'.
bool IsPlainName(const std::string& name);

// The kernel's list of available algorithms (blank-separated); tests replace it.
void SetAvailableReader(std::function<std::string()> reader);
// Loads the module of an algorithm; tests replace it.
void SetLoader(std::function<void(const std::string&)> loader);
// Forgets which names the loader was asked for (tests).
void ResetLoaderMemory();
// The names the loader may be asked for: those of the local list. Until it
// is set, none.
void SetLoadableNames(std::set<std::string> names);

} // namespace ZtCongestion

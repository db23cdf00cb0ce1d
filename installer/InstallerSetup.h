#pragma once
// The installer's decisions that need no system: the command line and its
// mode, the argument vector of the relaunch with rights, the version values
// of the uninstall entry, the "CheckForUpdates" item of the configuration,
// and the binding list made from the system's interfaces.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char kZtInstallerElevatedMarker[] = "/StartWithRightsAreElevated";
inline constexpr const char kZtProductVersion[] = "1.9.6";

struct CZtInstallerCommandLine {
    bool m_Install = true;     // false only when the last mode switch is "/uninstall"
    bool m_Elevated = false;   // the first argument is the relaunch's marker
    bool m_NoReboot = false;   // "/noreboot" (nothing needs a restart here)
    bool m_Text = false;       // "/text": the terminal, no window
    bool m_Unattended = false; // "/unattended": every question gets its default answer
};

// Switches compared without case, as whole arguments after the program name;
// other arguments are ignored.
CZtInstallerCommandLine ZtParseInstallerCommandLine(const std::vector<std::string>& args);

// The relaunch through pkexec: the program, the marker, then the arguments
// this instance received, unchanged.
std::vector<std::string> ZtInstallerRelaunchArgs(const std::string& program,
                                                 const std::vector<std::string>& args);

// "1.9.6" gives "1.9" and "6": the text before the second dot and the rest;
// with one dot or none, the whole text and an empty minor.
std::pair<std::string, std::string> ZtInstallerVersionValues(const std::string& version);

// The configuration text with its "CronTab" item "CheckForUpdates" in place:
// added (at the minute given, hour 12 on Sundays and Tuesdays) when missing,
// else made to run at start when it was not run and never disabled. False
// when the text does not parse or has no root element; *changed tells
// whether the written text differs from the one read.
bool ZtInstallerUpdateCheckItem(const std::string& text, uint32_t minute, std::string& out, bool* changed);

// One interface as the system folder of network interfaces shows it.
struct CZtNetInterface {
    std::string m_Name;
    int m_Type = 0;        // ARPHRD_*: 1 Ethernet, 772 loopback, 512 PPP
    uint32_t m_Flags = 0;  // IFF_*
    bool m_Bridge = false; // has "bridge"
    bool m_Tap = false;    // has "tun_flags"
    bool m_Peer = false;   // iflink differs from ifindex: a veth pair or a link on another one
    bool m_Device = false; // has "device": backed by hardware
};

// The interfaces found in a folder laid out as /sys/class/net, by name.
std::vector<CZtNetInterface> ZtReadNetInterfaces(const std::string& folder);
// Whether the driver binds the interface: Ethernet only, and not a
// loopback, point-to-point or dial-up link, bridge, veth pair, TAP or
// virtual host-only adapter.
bool ZtInstallerBindsInterface(const CZtNetInterface& itf, std::string* why = nullptr);
// The binding list's text: one "<interface> <TAP name>" per bound interface
// (TAPs named zt0, zt1, ...), and "- <TAP name>" for the VPN adapter.
std::string ZtInstallerBindingList(const std::vector<CZtNetInterface>& interfaces, bool vpnAdapter);

// The binding list's text without its VPN adapter lines ("- <TAP name>"),
// which are appended to vpnLines; every other line stays as it was.
std::string ZtInstallerWithoutVpnAdapter(const std::string& text, std::string* vpnLines);

// Whether the end of an install starts the GUI: only on a display (the X or
// Wayland display named, a window system the GUI can show on), and never in
// an unattended run, which has nobody to see it.
bool ZtInstallerStartsGui(bool unattended, const char* x11Display, const char* waylandDisplay);

// A word of a command line as a POSIX shell reads it back: as it stands when
// it holds only safe characters, else in single quotes.
std::string ZtInstallerShellWord(const std::string& word);

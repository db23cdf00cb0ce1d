// Command line, version values, the update check item and the binding list.
#include "installer/InstallerSetup.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

CZtInstallerCommandLine ZtParseInstallerCommandLine(const std::vector<std::string>& args) {
    CZtInstallerCommandLine line;
    for (size_t i = 0; i < args.size(); i++) {
        std::string a = Lower(args[i]);
        if (a == "/install")
            line.m_Install = true;
        else if (a == "/uninstall")
            line.m_Install = false;
        else if (a == "/noreboot")
            line.m_NoReboot = true;
        else if (a == "/text")
            line.m_Text = true;
        else if (a == "/unattended")
            line.m_Unattended = true;
        else if (i == 0 && a == Lower(kZtInstallerElevatedMarker))
            line.m_Elevated = true;
    }
    return line;
}

std::vector<std::string> ZtInstallerRelaunchArgs(const std::string& program,
                                                 const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pkexec", program, kZtInstallerElevatedMarker};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::pair<std::string, std::string> ZtInstallerVersionValues(const std::string& version) {
    size_t first = version.find('.');
    size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    if (second == std::string::npos)
        return {version, ""};
    return {version.substr(0, second), version.substr(second + 1)};
}

bool ZtInstallerUpdateCheckItem(const std::string& text, uint32_t minute, std::string& out, bool* changed) {
    CQelXmlDocument document;
    if (!document.Parse(CQelString(text.data(), int32_t(text.size()))))
        return false;
    CQelXmlElement root = document.GetRootElement();
    if (root.IsNull())
        return false;
    CQelXmlNode cron = root.FindChild("CronTab");
    if (cron.IsNull()) {
        cron = document.CreateElement("CronTab");
        root.AppendChild(cron);
    }
    CQelXmlNode item = cron.FindChildByAttribute("Item", "Task", "CheckForUpdates");
    if (item.IsNull()) {
        CQelXmlElement fresh = document.CreateElement("Item");
        fresh.SetAttribute("Minute", CQelString::Format("%u", minute % 60));
        fresh.SetAttribute("Hour", "12");
        fresh.SetAttribute("DayOfMonth", "*");
        fresh.SetAttribute("Month", "*");
        fresh.SetAttribute("DayOfWeek", "0,2");
        fresh.SetAttribute("Task", "CheckForUpdates");
        fresh.SetAttribute("AtStartupIfInactive", "true");
        cron.AppendChild(fresh);
    } else {
        item.SetAttribute("AtStartupIfInactive", "true");
        item.RemoveAttribute("Disable");
    }
    CQelString written = document.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
    if (written.Length() == 0)
        return false;
    out.assign(written.View());
    if (changed)
        *changed = out != text;
    return true;
}

std::vector<CZtNetInterface> ZtReadNetInterfaces(const std::string& folder) {
    std::vector<CZtNetInterface> list;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return list;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name.empty())
            continue;
        std::string base = folder + "/" + name + "/";
        if (!Exists(base + "type"))
            continue;
        CZtNetInterface itf;
        itf.m_Name = name;
        itf.m_Type = std::atoi(ReadLine(base + "type").c_str());
        itf.m_Flags = uint32_t(std::strtoul(ReadLine(base + "flags").c_str(), nullptr, 0));
        itf.m_Bridge = Exists(base + "bridge");
        itf.m_Tap = Exists(base + "tun_flags");
        itf.m_Device = Exists(base + "device");
        std::string index = ReadLine(base + "ifindex"), link = ReadLine(base + "iflink");
        itf.m_Peer = !index.empty() && !link.empty() && index != link;
        list.push_back(itf);
    }
    closedir(dir);
    std::sort(list.begin(), list.end(),
              [](const CZtNetInterface& a, const CZtNetInterface& b) { return a.m_Name < b.m_Name; });
    return list;
}

bool ZtInstallerBindsInterface(const CZtNetInterface& itf, std::string* why) {
    auto no = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    constexpr uint32_t kLoopback = 0x8, kPointToPoint = 0x10;
    if (itf.m_Type == 772 || (itf.m_Flags & kLoopback))
        return no("loopback");
    if (itf.m_Type == 512 || (itf.m_Flags & kPointToPoint))
        return no("point-to-point or dial-up link");
    if (itf.m_Type != 1)
        return no("not Ethernet");
    if (itf.m_Bridge)
        return no("bridge");
    if (itf.m_Tap)
        return no("TAP");
    if (itf.m_Peer || itf.m_Name.rfind("veth", 0) == 0)
        return no("veth pair or a link on another interface");
    for (const char* prefix : {"vboxnet", "vmnet", "virbr", "docker", "zt"})
        if (itf.m_Name.rfind(prefix, 0) == 0)
            return no("virtual host-only adapter");
    return true;
}

std::string ZtInstallerBindingList(const std::vector<CZtNetInterface>& interfaces, bool vpnAdapter) {
    std::ostringstream out;
    out << "# <interface> <TAP name>; \"-\" is the VPN adapter without a wire\n";
    int next = 0;
    for (const auto& itf : interfaces)
        if (ZtInstallerBindsInterface(itf))
            out << itf.m_Name << " zt" << next++ << "\n";
    if (vpnAdapter)
        out << "- zt" << next++ << "\n";
    return out.str();
}

std::string ZtInstallerWithoutVpnAdapter(const std::string& text, std::string* vpnLines) {
    std::string rest;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        if (words >> first && first == "-") {
            if (vpnLines)
                *vpnLines += line + "\n";
        } else {
            rest += line + "\n";
        }
    }
    return rest;
}

bool ZtInstallerStartsGui(bool unattended, const char* x11Display, const char* waylandDisplay) {
    auto named = [](const char* value) { return value != nullptr && *value != '\0'; };
    return !unattended && (named(x11Display) || named(waylandDisplay));
}

std::string ZtInstallerShellWord(const std::string& word) {
    bool plain = !word.empty();
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string("/._-+=:,@%").find(c) == std::string::npos)
            plain = false;
    if (plain)
        return word;
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

#pragma once
// The one spelling of every file and folder name the programs keep in the
// program folder. Linux names are case-sensitive, so code names these places
// through the constants below; the file layer also maps the first part of a
// relative path that matches one of the folders, or a relative name that
// matches one of the files, ignoring case, onto the spelling here, so that
// "logs\x.txt" and "Logs\x.txt" reach the same file.
// Paths may be written with "\" or "/"; the file layer turns "\" into "/".

#include <string_view>

// Files in the program folder.
inline constexpr const char g_QelConfigFileName[] = "ZT.xml";        // the configuration
inline constexpr const char g_QelConfigBackupName[] = "ZT.xml.bak";  // the previous configuration
inline constexpr const char g_QelLanguageListName[] = "zt_lang.xml"; // the chosen language
inline constexpr const char g_QelVpnNetworkFileName[] = "vpn.txt";   // the VPN network
inline constexpr const char g_QelDeveloperMarkerName[] = "developer_machine.txt";
inline constexpr const char g_QelClientConfigName[] = "ZTClient.xml"; // the user client's settings
inline constexpr const char g_QelRelayListName[] = "cclist.xml";      // congestion-control servers
inline constexpr const char g_QelPublicKeyName[] = "PublicKey.txt";   // the exported VPN key
inline constexpr const char g_QelInstallerName[] = "installer";       // the installer program

// Folders in the program folder.
inline constexpr const char g_QelDataFolder[] = "Data";
inline constexpr const char g_QelLanguageFolder[] = "Data\\Language\\";
inline constexpr const char g_QelDefaultLanguageFolder[] = "Data\\Language\\Default\\";
inline constexpr const char g_QelLogsFolder[] = "Logs";
inline constexpr const char g_QelHtmlFolder[] = "html";
inline constexpr const char g_QelConfigsFolder[] = "configs";
inline constexpr const char g_QelJournalsFolder[] = "Journals";
inline constexpr const char g_QelCacheFolder[] = "cache";
inline constexpr const char g_QelRecordTrafficFolder[] = "RecordTraffic";
inline constexpr const char g_QelFilteredFolder[] = "Filtered";
inline constexpr const char g_QelClientFolder[] = "Client";
inline constexpr const char g_QelBlacklistsFolder[] = "blacklists";

// Files under those folders, as the programs name them.
inline constexpr const char g_QelMemoryAccessLog[] = "Logs\\memory_access.txt";
inline constexpr const char g_QelLongInt2Log[] = "Logs\\LongInt2.txt";
inline constexpr const char g_QelCacheErrorLog[] = "Logs\\cache_error_log.txt";
inline constexpr const char g_QelVpnLog[] = "Logs\\vpnlog.txt";
inline constexpr const char g_QelJournalBalancesName[] = "Journals\\Balances.ztb"; // balances as charged

// The names the file layer puts into their one spelling (see above).
inline constexpr std::string_view g_QelCanonicalFolders[] = {
    g_QelDataFolder,     g_QelLogsFolder,       g_QelHtmlFolder,          g_QelConfigsFolder,
    g_QelJournalsFolder, g_QelCacheFolder,      g_QelRecordTrafficFolder, g_QelFilteredFolder,
    g_QelClientFolder,   g_QelBlacklistsFolder,
};
inline constexpr std::string_view g_QelCanonicalFiles[] = {
    g_QelConfigFileName,     g_QelConfigBackupName, g_QelLanguageListName,
    g_QelVpnNetworkFileName, g_QelClientConfigName, g_QelRelayListName,
};

// The program's own files, which no name taken from the configuration may
// stand for (compared without case, by the last part of the name).
inline constexpr std::string_view g_QelOwnFiles[] = {
    g_QelConfigFileName,     g_QelConfigBackupName, "ZT.xml.bad",       g_QelLanguageListName,
    g_QelVpnNetworkFileName, g_QelClientConfigName, g_QelRelayListName, g_QelPublicKeyName,
    "Bindings.txt",          "ZTRegistry.dat",      "Balances.ztb",
};

// Files that hold secrets: created with mode 0600 wherever they are made.
inline constexpr std::string_view g_QelSecretFiles[] = {
    g_QelConfigFileName,
    g_QelConfigBackupName,
    g_QelClientConfigName,
};

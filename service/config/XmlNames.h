#pragma once
// CXmlNames: every element name, attribute name and fixed attribute value that
// the service looks for in the configuration document (and in the documents it
// exchanges with the administration program and the congestion-control relay),
// built once as library strings. Code takes the member it needs instead of
// building a name from a literal, so that reading an attribute costs one
// reference-count increment. ConfigNames is the process-wide instance; every
// configuration store holds one more as a member.
//
// The members keep a fixed order (At(i) answers member i). The administration
// program's table lacks the three entries eHttp1710, eHttp18x and eHttp, so its
// indexes from 16 on are three lower; indexes never leave the program, only the
// strings do.

#include <cstdint>

#include "foundation/core/QelString.h"

// X(member, text), in index order 0 to 359.
#define ZT_XML_NAMES(X)                                                                                      \
    X(ConfigFileName, "ZT.xml")                                                                              \
    X(Index, "Index")                                                                                        \
    X(HTREEITEM, "HTREEITEM")                                                                                \
    X(True, "true")                                                                                          \
    X(False, "false")                                                                                        \
    X(Yes, "yes")                                                                                            \
    X(No, "no")                                                                                              \
    X(Indeterminate, "indeterminate")                                                                        \
    X(Skip, "skip")                                                                                          \
    X(Subst, "subst")                                                                                        \
    X(SubstWithMacros, "SubstWithMacros")                                                                    \
    X(RedirectToIpPortValue, "RedirectToIpPort")                                                             \
    X(BasicAthorization, "BasicAthorization")                                                                \
    X(Http1710, "HTTP <= 1.7.10")                                                                            \
    X(Http18x, "HTTP 1.8.x")                                                                                 \
    X(Http, "HTTP")                                                                                          \
    X(Config, "Config")                                                                                      \
    X(IpAddressesLists, "IpAddressesLists")                                                                  \
    X(IpList, "List")                                                                                        \
    X(IpList_name, "name")                                                                                   \
    X(IpList_FirewallIP, "FirewallIP")                                                                       \
    X(IpList_Ip, "Ip")                                                                                       \
    X(IpList_Ip_value, "value")                                                                              \
    X(IpList_Mask, "Mask")                                                                                   \
    X(IpList_Mask_value, "value")                                                                            \
    X(IpList_Mask_mask, "mask")                                                                              \
    X(IpList_Range, "Range")                                                                                 \
    X(IpList_Range_from, "from")                                                                             \
    X(IpList_Range_to, "to")                                                                                 \
    X(IpList_Name, "Name")                                                                                   \
    X(IpList_Name_value, "value")                                                                            \
    X(IpList_Name_Ip, "Ip")                                                                                  \
    X(IpList_Name_Ip_value, "value")                                                                         \
    X(IpList_List, "List")                                                                                   \
    X(IpList_List_value, "value")                                                                            \
    X(Adapters, "Adapters")                                                                                  \
    X(Adapters_Adapter, "Adapter")                                                                           \
    X(Adapter_name, "name")                                                                                  \
    X(Adapter_Mac, "Mac")                                                                                    \
    X(Adapter_Ip, "Ip")                                                                                      \
    X(Adapter_Mask, "Mask")                                                                                  \
    X(Adapter_Type, "Type")                                                                                  \
    X(Adapter_Status, "Status")                                                                              \
    X(Adapter_RealName, "RealName")                                                                          \
    X(Adapter_DestMac, "DestMac")                                                                            \
    X(Adapter_WanServerIp, "WanServerIp")                                                                    \
    X(RoutingTable, "RoutingTable")                                                                          \
    X(RoutingTable_Entry, "Entry")                                                                           \
    X(Route_DestIp, "DestIp")                                                                                \
    X(Route_Mask, "Mask")                                                                                    \
    X(Route_Gateway, "Gateway")                                                                              \
    X(Route_Interface, "Interface")                                                                          \
    X(Route_Metric, "Metric")                                                                                \
    X(AdaptersLists, "AdaptersLists")                                                                        \
    X(AdaptersLists_List, "List")                                                                            \
    X(AdapterList_Name, "Name")                                                                              \
    X(AdapterList_Adapter, "Adapter")                                                                        \
    X(AdapterList_Adapter_Name, "Name")                                                                      \
    X(UsersLists, "UsersLists")                                                                              \
    X(User, "User")                                                                                          \
    X(User_Login, "Login")                                                                                   \
    X(User_Password, "Password")                                                                             \
    X(User_PassHashType, "PassHashType")                                                                     \
    X(User_GBM1, "GBM1")                                                                                     \
    X(User_PassSalt, "PassSalt")                                                                             \
    X(User_FullName, "FullName")                                                                             \
    X(User_Disabled, "Disabled")                                                                             \
    X(User_AutomaticRelogon, "AutomaticRelogon")                                                             \
    X(User_SecureLoginOnly, "SecureLoginOnly")                                                               \
    X(User_Id, "Id")                                                                                         \
    X(User_Mac, "Mac")                                                                                       \
    X(User_Ip, "Ip")                                                                                         \
    X(User_Value, "Value")                                                                                   \
    X(User_FixedIp, "FixedIp")                                                                               \
    X(User_AllowedIp, "AllowedIp")                                                                           \
    X(User_IdleTimeout, "IdleTimeout")                                                                       \
    X(User_Balance, "Balance")                                                                               \
    X(User_MinimumBalance, "MinimumBalance")                                                                 \
    X(User_BatchSetBalanceValue, "BatchSetBalanceValue")                                                     \
    X(User_Comment, "Comment")                                                                               \
    X(User_ConnLimit, "ConnLimit")                                                                           \
    X(User_VpnUserIp, "VpnUserIp")                                                                           \
    X(User_SecondaryVpnServer, "SecondaryVpnServer")                                                         \
    X(UsersSettings, "Settings")                                                                             \
    X(UsersSettings_LastId, "LastId")                                                                        \
    X(Relogon, "AutomaticRelogon")                                                                           \
    X(Relogon_Ip, "Ip")                                                                                      \
    X(Relogon_LoginTime, "LoginTime")                                                                        \
    X(Relogon_LastActivity, "LastActivity")                                                                  \
    X(ShapersMacros, "ShapersMacros")                                                                        \
    X(Macro, "Macro")                                                                                        \
    X(Macro_Source, "Source")                                                                                \
    X(Macro_ReplaceBy, "ReplaceBy")                                                                          \
    X(ShapersLists, "ShapersLists")                                                                          \
    X(Shaper, "Shaper")                                                                                      \
    X(Shaper_Type, "Type")                                                                                   \
    X(Shaper_General, "General")                                                                             \
    X(Shaper_User, "User")                                                                                   \
    X(Shaper_Name, "Name")                                                                                   \
    X(Shaper_Id, "Id")                                                                                       \
    X(Shaper_SWeight, "SWeight")                                                                             \
    X(Shaper_RWeight, "RWeight")                                                                             \
    X(Shaper_SMaxSpeed, "SMaxSpeed")                                                                         \
    X(Shaper_RMaxSpeed, "RMaxSpeed")                                                                         \
    X(Shaper_Condition, "Condition")                                                                         \
    X(Condition_Condition, "Condition")                                                                      \
    X(Condition_ConditionType, "ConditionType")                                                              \
    X(Condition_Jump, "Jump")                                                                                \
    X(Condition_SetConnectionSpeedLimit, "SetConnectionSpeedLimit")                                          \
    X(Condition_SetShaperConnectionsSpeedLimit, "SetShaperConnectionsSpeedLimit")                            \
    X(Condition_RecursiveSetConnectionSpeedLimit, "RecursiveSetConnectionSpeedLimit")                        \
    X(Condition_SetParentShaperSpeedLimit, "SetParentShaperSpeedLimit")                                      \
    X(Condition_CSMaxSpeed, "CSMaxSpeed")                                                                    \
    X(Condition_CRMaxSpeed, "CRMaxSpeed")                                                                    \
    X(Condition_JumpTo, "JumpTo")                                                                            \
    X(NetworkProtocols, "NetworkProtocols")                                                                  \
    X(NetProtocol, "Protocol")                                                                               \
    X(NetProtocol_Name, "Name")                                                                              \
    X(NetProtocol_Type, "Type")                                                                              \
    X(NetProtocol_SourcePorts, "SourcePorts")                                                                \
    X(NetProtocol_DestinationPorts, "DestinationPorts")                                                      \
    X(NetProtocol_Bidirectional, "Bidirectional")                                                            \
    X(NetProtocol_Broadcast, "Broadcast")                                                                    \
    X(NetProtocol_Filter, "Filter")                                                                          \
    X(NetProtocol_FilterData, "FilterData")                                                                  \
    X(NetProtocol_Color, "Color")                                                                            \
    X(IcmpSymbols, "IcmpSymbols")                                                                            \
    X(IcmpType, "Type")                                                                                      \
    X(IcmpType_val, "val")                                                                                   \
    X(IcmpCode, "Code")                                                                                      \
    X(IcmpCode_val, "val")                                                                                   \
    X(Journals, "Journals")                                                                                  \
    X(Journal, "Journal")                                                                                    \
    X(Journal_Name, "Name")                                                                                  \
    X(Journal_Period, "Period")                                                                              \
    X(ConntersBillingRules, "Connters/BillingRules/...")                                                     \
    X(CounterName, "CounterName")                                                                            \
    X(BillingSchemeName, "BillingScheme")                                                                    \
    X(Journal_BillingScheme, "BillingScheme")                                                                \
    X(TrafficCost, "TrafficCost")                                                                            \
    X(TrafficCost_Entry, "Entry")                                                                            \
    X(TrafficCost_Entry_Name, "Name")                                                                        \
    X(TrafficCost_Item, "Item")                                                                              \
    X(TrafficCost_Item_Dates, "Dates")                                                                       \
    X(TrafficCost_Item_Times, "Times")                                                                       \
    X(TrafficCost_Item_In, "In")                                                                             \
    X(TrafficCost_Item_Out, "Out")                                                                           \
    X(Rules, "Rules")                                                                                        \
    X(Rule, "Rule")                                                                                          \
    X(Rule_Name, "Name")                                                                                     \
    X(Rule_SourceAdapter, "SourceAdapter")                                                                   \
    X(Rule_SourceIp, "SourceIp")                                                                             \
    X(Rule_Users, "Users")                                                                                   \
    X(Rule_DestinationAdapter, "DestinationAdapter")                                                         \
    X(Rule_DestinationIp, "DestinationIp")                                                                   \
    X(Rule_TimeTable, "TimeTable")                                                                           \
    X(Rule_Splitter, "Splitter")                                                                             \
    X(Rule_Journal, "Journal")                                                                               \
    X(Rule_JournalIface, "JournalIface")                                                                     \
    X(Rule_Disabled, "Disabled")                                                                             \
    X(Rule_NAT, "NAT")                                                                                       \
    X(Rule_XmitToAdapter, "XmitToAdapter")                                                                   \
    X(Rule_KeepSourceAdapter, "KeepSourceAdapter")                                                           \
    X(Rule_KeepAdapter, "KeepAdapter")                                                                       \
    X(Rule_RedirectToIp, "RedirectToIp")                                                                     \
    X(Rule_RedirectToPort, "RedirectToPort")                                                                 \
    X(Rule_Counter15, "Counter15")                                                                           \
    X(Rule_VpnBroadcastDupOption, "VpnBroadcastDupOption")                                                   \
    X(Rule_BroadcastRetranslateTo, "BroadcastRetranslateTo")                                                 \
    X(Rule_AntiSynFlood, "AntiSynFlood")                                                                     \
    X(Rule_ConnLimit, "ConnLimit")                                                                           \
    X(Rule_Action, "Action")                                                                                 \
    X(Rule_Comment, "Comment")                                                                               \
    X(Rule_UserOnFinalIp, "UserOnFinalIp")                                                                   \
    X(Rule_ValidUserOnFinalIp, "ValidUserOnFinalIp")                                                         \
    X(Rule_ReverseNat, "ReverseNat")                                                                         \
    X(Rule_Gateway, "Gateway")                                                                               \
    X(Rule_DefaultShaper, "DefaultShaper")                                                                   \
    X(Rule_DefaultShaperLevel, "DefaultShaperLevel")                                                         \
    X(Rule_PrimaryCCAlgoritm, "PrimaryCCAlgoritm")                                                           \
    X(Rule_SecondaryCCAlgoritm, "SecondaryCCAlgoritm")                                                       \
    X(Rule_User, "User")                                                                                     \
    X(Rule_User_Name, "Name")                                                                                \
    X(Rule_Protocol, "Protocol")                                                                             \
    X(Rule_Protocol_Name, "Name")                                                                            \
    X(Rule_Protocol_Shaper, "Shaper")                                                                        \
    X(Rule_SWeight, "SWeight")                                                                               \
    X(Rule_RWeight, "RWeight")                                                                               \
    X(Rule_SMaxSpeed, "SMaxSpeed")                                                                           \
    X(Rule_RMaxSpeed, "RMaxSpeed")                                                                           \
    X(Rule_Protocol_ShaperLevel, "ShaperLevel")                                                              \
    X(Gateways, "Gateways")                                                                                  \
    X(Gateways_Gateway, "Gateway")                                                                           \
    X(Gateway_Ip, "Ip")                                                                                      \
    X(Gateway_Adapter, "Adapter")                                                                            \
    X(Gateway_Bandwidth, "Bandwidth")                                                                        \
    X(VpnRole, "VpnRole")                                                                                    \
    X(VpnRole_Type, "Type")                                                                                  \
    X(VpnRole_StandAloneRouter, "StandAlone router")                                                         \
    X(VpnRole_PrimaryVpnServer, "Primary VPN Server")                                                        \
    X(VpnRole_SecondaryVpnServer, "Secondary VPN Server")                                                    \
    X(VpnRole_VpnClient, "VPN Client")                                                                       \
    X(VpnRole_VpnAdapter, "VpnAdapter")                                                                      \
    X(VpnRole_VpnGatewayIp, "VpnGatewayIp")                                                                  \
    X(VpnRole_LanIpRangeToVpnBridge, "LanIpRangeToVpnBridge")                                                \
    X(VpnRole_Login, "Login")                                                                                \
    X(VpnRole_Password, "Password")                                                                          \
    X(VpnRole_SavePassword, "SavePassword")                                                                  \
    X(VpnRole_ServerIp, "ServerIp")                                                                          \
    X(RsaKeys, "RsaKeys")                                                                                    \
    X(RsaKeys_n, "n")                                                                                        \
    X(RsaKeys_e, "e")                                                                                        \
    X(RsaKeys_d, "d")                                                                                        \
    X(RsaPublicKey, "RsaPublicKey")                                                                          \
    X(RsaPublicKey_n, "n")                                                                                   \
    X(RsaPublicKey_e, "e")                                                                                   \
    X(Wizard, "Wizard")                                                                                      \
    X(Wizard_Page, "Page")                                                                                   \
    X(Page_Name, "Name")                                                                                     \
    X(Page_Combo, "Combo")                                                                                   \
    X(Page_Check1, "Check1")                                                                                 \
    X(Page_Nat, "Nat")                                                                                       \
    X(Page_DnsRedir, "DnsRedir")                                                                             \
    X(Page_DnsNAT, "DnsNAT")                                                                                 \
    X(Page_Item, "Item")                                                                                     \
    X(Page_Item_Value, "Value")                                                                              \
    X(Page_Item_Param1, "Param1")                                                                            \
    X(Page_Item_Param2, "Param2")                                                                            \
    X(TimeTable, "TimeTable")                                                                                \
    X(TimeTable_Item, "Item")                                                                                \
    X(TimeTable_Item_Name, "Name")                                                                           \
    X(TimeTable_Item_Active, "Active")                                                                       \
    X(TimeTable_Rec, "Rec")                                                                                  \
    X(Rec_Second, "Second")                                                                                  \
    X(Rec_Minute, "Minute")                                                                                  \
    X(Rec_Mour, "Mour")                                                                                      \
    X(Rec_Day, "Day")                                                                                        \
    X(Rec_Month, "Month")                                                                                    \
    X(Rec_DayOfWeek, "DayOfWeek")                                                                            \
    X(Rec_Active, "Active")                                                                                  \
    X(Settings, "Settings")                                                                                  \
    X(Settings_MaxSynPerIp, "MaxSynPerIp")                                                                   \
    X(Settings_MaxSynIps, "MaxSynIps")                                                                       \
    X(Settings_MaxSyns, "MaxSyns")                                                                           \
    X(Settings_SynBlockTime, "SynBlockTime")                                                                 \
    X(Settings_KernelModeTcpOptimization, "KernelModeTcpOptimization")                                       \
    X(Settings_StrictLimits, "StrictLimits")                                                                 \
    X(Settings_TcpNullScanBlock, "TcpNullScanBlock")                                                         \
    X(Settings_TcpAckScanBlock, "TcpAckScanBlock")                                                           \
    X(Settings_TcpFinScanBlock, "TcpFinScanBlock")                                                           \
    X(Settings_TcpXmasScanBlock, "TcpXmasScanBlock")                                                         \
    X(Settings_TcpOtherScanBlock, "TcpOtherScanBlock")                                                       \
    X(Settings_DisableFirewall, "DisableFirewall")                                                           \
    X(Settings_SuppressLog, "SuppressLog")                                                                   \
    X(Settings_Proxy, "Proxy")                                                                               \
    X(Settings_RemEscSmtpStr, "RemEscSmtpStr")                                                               \
    X(Settings_TcpOnlyVpn, "TcpOnlyVpn")                                                                     \
    X(Settings_VpnNoBroadcasts, "VpnNoBroadcasts")                                                           \
    X(Settings_HttpProxyVpnConnect, "HttpProxyVpnConnect")                                                   \
    X(Settings_DefaultCCAlgoritm, "DefaultCCAlgoritm")                                                       \
    X(Settings_EnablePPPoE, "EnablePPPoE")                                                                   \
    X(Settings_TheOnlyPPPoEInterface, "TheOnlyPPPoEInterface")                                               \
    X(Settings_EnableIPv6, "EnableIPv6")                                                                     \
    X(Settings_EnableOtherEthernetFrames, "EnableOtherEthernetFrames")                                       \
    X(Settings_AutoDialRas, "AutoDialRas")                                                                   \
    X(Settings_AutoDialRasPhonebookName, "AutoDialRasPhonebookName")                                         \
    X(Settings_AutoDialRasLogFileName, "AutoDialRasLogFileName")                                             \
    X(Settings_AutoDialRasConnectionStatusCheckingTime, "AutoDialRasConnectionStatusCheckingTime")           \
    X(Settings_AutoDialRasCheckConnectionUrl, "AutoDialRasCheckConnectionUrl")                               \
    X(Settings_AutoDialRasCheckConnectionPeriod, "AutoDialRasCheckConnectionPeriod")                         \
    X(Settings_AutoDialRasCheckConnectionFailedCount,                                                        \
      "AutoDialRasCheckConnectionFailedCountUntilDisconnectingToReconnect")                                  \
    X(Settings_AutoDialZeltraneDynamicDNSUserName, "AutoDialZeltraneDynamicDNSUserName")                     \
    X(Settings_AutoDialZeltraneDynamicDNSUserPassword, "AutoDialZeltraneDynamicDNSUserPassword")             \
    X(Settings_AutoDialZeltraneDynamicDNSHostName, "AutoDialZeltraneDynamicDNSHostName")                     \
    X(Settings_HttpWebServerAdminAdminContacts, "HttpWebServerAdminAdminContacts")                           \
    X(Settings_HttpWebServerRequestWaitTo, "HttpWebServerRequestWaitTo")                                     \
    X(Settings_HttpWebServerZeroDataSentTo, "HttpWebServerZeroDataSentTo")                                   \
    X(Settings_HttpWebServerCgiTimeOut, "HttpWebServerCgiTimeOut")                                           \
    X(DhcpServers, "DhcpServers")                                                                            \
    X(DhcpServer, "DhcpServer")                                                                              \
    X(Dhcp_AdapterName, "AdapterName")                                                                       \
    X(Dhcp_IpAddressRange, "IpAddressRange")                                                                 \
    X(Dhcp_SubnetMask, "SubnetMask")                                                                         \
    X(Dhcp_RouterIp, "RouterIp")                                                                             \
    X(Dhcp_DNSIp, "DNSIp")                                                                                   \
    X(Dhcp_LeaseTime, "LeaseTime")                                                                           \
    X(Dhcp_RenewalTime, "RenewalTime")                                                                       \
    X(Dhcp_RebindingTime, "RebindingTime")                                                                   \
    X(Dhcp_WINSIp, "WINSIp")                                                                                 \
    X(Dhcp_DomainName, "DomainName")                                                                         \
    X(Dhcp_AddressMap, "AddressMap")                                                                         \
    X(AddressMap_EthernetAddr, "EthernetAddr")                                                               \
    X(AddressMap_Ip, "Ip")                                                                                   \
    X(CCTcpServers, "CCTcpServers")                                                                          \
    X(CCTcpServer, "CCTcpServer")                                                                            \
    X(CCTcpServer_Name, "Name")                                                                              \
    X(CCTcpServer_Enabled, "Enabled")                                                                        \
    X(CCTcpServer_ServerBridgedIpPort, "ServerBridgedIpPort")                                                \
    X(CCTcpServer_ServerBridged2Ip, "ServerBridged2Ip")                                                      \
    X(CCTcpServer_ServerHostOnlyIp, "ServerHostOnlyIp")                                                      \
    X(CCTcpServer_ServerHostOnlyIp2, "ServerHostOnlyIp2")                                                    \
    X(CCTcpServer_HostOnlyServersPortRange, "HostOnlyServersPortRange")                                      \
    X(CCList, "List")                                                                                        \
    X(CCList_System, "System")                                                                               \
    X(CCPortRange, "PortRange")                                                                              \
    X(FlowPacing, "FlowPacing")                                                                              \
    X(FlowPacing_ccName, "ccName")                                                                           \
    X(FlowPacing_ccDescription, "ccDescription")                                                             \
    X(FlowPacing_ccLongDescription, "ccLongDescription")                                                     \
    X(FlowPacing_bEnabled, "bEnabled")                                                                       \
    X(FlowPacing_AcceptServerPort, "AcceptServerPort")                                                       \
    X(FlowPacing_ConnectServerPort, "ConnectServerPort")                                                     \
    X(CCStandardStack, "<Current PC standard TCP stack>")                                                    \
    X(HttpCache, "HttpCache")                                                                                \
    X(Cache, "Cache")                                                                                        \
    X(Cache_Name, "Name")                                                                                    \
    X(Cache_FileName, "FileName")                                                                            \
    X(Cache_Size, "Size")                                                                                    \
    X(Cache_StatCompleted, "StatCompleted")                                                                  \
    X(Cache_StatInCompleted, "StatInCompleted")                                                              \
    X(Cache_StatSegments, "StatSegments")                                                                    \
    X(Cache_StatTotal, "StatTotal")                                                                          \
    X(UrlList, "UrlList")                                                                                    \
    X(UrlList_UseCache, "UseCache")                                                                          \
    X(UrlList_SubstResFile, "SubstResFile")                                                                  \
    X(UrlList_MaxObjSize, "MaxObjSize")                                                                      \
    X(UrlList_RedirectToIpPort, "RedirectToIpPort")                                                          \
    X(UrlList_User, "User")                                                                                  \
    X(UrlList_Password, "Password")                                                                          \
    X(UrlList_BlockReferer, "BlockReferer")                                                                  \
    X(UrlList_BlockUserAgent, "BlockUserAgent")                                                              \
    X(UrlList_IgnoreServerIp, "IgnoreServerIp")                                                              \
    X(UrlList_IgnoreNoCache, "IgnoreNoCache")                                                                \
    X(UrlList_Url, "Url")                                                                                    \
    X(Url_Mask, "Mask")                                                                                      \
    X(UrlList_Domain, "Domain")                                                                              \
    X(Domain_DomainMask, "DomainMask")                                                                       \
    X(DomainListFromFile, "DomainListFromFile")                                                              \
    X(DomainListFromFile_DomainFileName, "DomainFileName")                                                   \
    X(UrlListFromFile, "UrlListFromFile")                                                                    \
    X(UrlListFromFile_UrlFileName, "UrlFileName")                                                            \
    X(FiltersData, "FiltersData")                                                                            \
    X(FiltersData_Filter, "Filter")                                                                          \
    X(FiltersData_Filter_Name, "Name")                                                                       \
    X(FilterData, "Data")                                                                                    \
    X(FilterData_Name, "Name")                                                                               \
    X(FilterData_Cache, "Cache")                                                                             \
    X(FilterData_Cache_Name, "Name")                                                                         \
    X(ForcedNTLMProxyAuth, "ForcedNTLMProxyAuth")                                                            \
    X(AuthType, "AuthType")                                                                                  \
    X(AuthType_NTLM, "NTLM")                                                                                 \
    X(AuthType_Negotiate, "Negotiate")                                                                       \
    X(ForcedNTLMProxyAuth_HostName, "HostName")                                                              \
    X(ForcedNTLMProxyAuth_UserName, "UserName")                                                              \
    X(ForcedNTLMProxyAuth_Password, "Password")                                                              \
    X(ForcedNTLMProxyAuth_Domain, "Domain")                                                                  \
    X(FilterData_RecordTraffic, "RecordTraffic")                                                             \
    X(FilterData_AutoConvertHttp10ToHttp11, "AutoConvertHttp10ToHttp11")                                     \
    X(FilterData_HttpToHttpProxyConverter, "HttpToHttpProxyConverter")                                       \
    X(FilterData_DNSUseIDNAUtf8AutoConvertion, "DNSUseIDNAUtf8AutoConvertion")

class CXmlNames {
public:
    // The index constant of each member: CXmlNames::eRule_Name and so on.
    enum EIndex : int32_t {
#define ZT_XML_NAME_INDEX(member, text) e##member,
        ZT_XML_NAMES(ZT_XML_NAME_INDEX)
#undef ZT_XML_NAME_INDEX
            eCount
    };

    // Builds the members in index order; they are released in reverse order.
    CXmlNames() = default;
    CXmlNames(const CXmlNames&) = delete;
    CXmlNames& operator=(const CXmlNames&) = delete;

    // Member i (0 <= i < eCount); the shared empty string otherwise.
    const CQelString& At(int32_t index) const;

#define ZT_XML_NAME_MEMBER(member, text) const CQelString member{text};
    ZT_XML_NAMES(ZT_XML_NAME_MEMBER)
#undef ZT_XML_NAME_MEMBER
};

static_assert(CXmlNames::eCount == 360, "the name table has 360 entries");

// The process-wide table, built during static initialisation.
extern const CXmlNames ConfigNames;

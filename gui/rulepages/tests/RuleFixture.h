#pragma once
// The configuration of the rule pages' tests: lists, protocols, shapers,
// journals, time tables, users, adapters and relay servers, and rules that
// use them; with helpers that take a rule's attributes and children apart.

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/RuleDocument.h"

inline const char* const kRuleFixtureText = R"(<?xml?>
<ZeltraneConfig>
 <Adapters>
  <Adapter name="eth0" />
  <Adapter name="ppp0" />
  <Adapter name="VPN" />
 </Adapters>
 <AdaptersLists>
  <List Name="LANs" />
  <List Name="Internet" />
  <List Name="All adapters" />
  <List Name="LANs" />
 </AdaptersLists>
 <IpAddressesLists>
  <List name="Any" />
  <List name="Firewall" />
  <List name="Black list" />
 </IpAddressesLists>
 <NetworkProtocols>
  <Protocol Name="HTTP" />
  <Protocol Name="DNS" />
  <Protocol Name="FTP" />
  <Protocol Name="ICMP" />
 </NetworkProtocols>
 <ShapersLists>
  <Shaper Type="General" Name="A">
   <Shaper Type="General" Name="B" />
   <Shaper Type="User" Id="-2">
    <Shaper Type="General" Name="C" />
   </Shaper>
  </Shaper>
  <Shaper Type="User" Id="-2" />
 </ShapersLists>
 <Journals>
  <Journal Name="Internet" />
  <Journal Name="Sat" />
  <Journal Name="Internet" />
 </Journals>
 <TimeTable>
  <Item Name="Work hours" />
  <Item Name="Night" />
 </TimeTable>
 <UsersLists>
  <User Login="alice" />
  <User Login="bob" />
  <User Login="carol" />
  <User Login="dave" />
 </UsersLists>
 <CCTcpServers>
  <CCTcpServer Name="relay1">
   <List>
    <FlowPacing ccName="bbr" />
    <FlowPacing ccName="cubic" />
   </List>
  </CCTcpServer>
 </CCTcpServers>
 <Rules>
  <Rule Name="web" SourceAdapter="LANs" SourceIp="Any" Users="None" DestinationAdapter="Internet" DestinationIp="Any" TimeTable="Night" Journal="Sat" JournalIface="Primary" DefaultShaper="A" DefaultShaperLevel="Primary" NAT="true" Action="Allow" Comment="the web">
   <User Name="carol" />
   <User Name="alice" />
   <User Name="nobody" />
   <Protocol Name="DNS" Shaper="" ShaperLevel="Secondary" />
   <Protocol Name="HTTP" Shaper="A&#1;B" ShaperLevel="Primary" />
   <Protocol Name="Gone" Shaper="" ShaperLevel="Secondary" />
  </Rule>
  <Rule Name="block" SourceAdapter="All adapters" SourceIp="Black list" Users="None+All" DestinationAdapter="All adapters" DestinationIp="Any" Action="Deny" />
  <Rule Name="bare" />
  <Rule Name="split" Splitter="true" />
  <Rule Name="special" RedirectToIp="10.0.0.1" Counter15="5" KeepSourceAdapter="true" ConnLimit="2147483647" NAT="false" XmitToAdapter="gone" PrimaryCCAlgoritm="bbr&#0;relay1" SecondaryCCAlgoritm="old&#0;relay9" Action="Allow" />
  <Rule Name="last" Action="Reject" Disabled="true" />
 </Rules>
</ZeltraneConfig>
)";

// A document parsed from the fixture text.
inline CQelXmlDocument LoadRuleFixture(const char* text = kRuleFixtureText) {
    CQelXmlDocument doc;
    CQelString error;
    EXPECT_TRUE(doc.Parse(CQelString(text), &error)) << error.CStr();
    return doc;
}

// The rule of that name in the document.
inline CQelXmlNode FixtureRule(const CQelXmlDocument& doc, const char* name) {
    for (const CQelXmlNode& rule : ListsOf(doc.GetRootElement(), "Rules", "Rule"))
        if (AttrText(rule, "Name") == name)
            return rule;
    return CQelXmlNode();
}

// The element's attributes, name to bytes.
inline std::map<std::string, std::string> Attributes(const CQelXmlNode& node) {
    std::map<std::string, std::string> out;
    node.ForEachAttribute([&](const CQelString& name, const CQelString& value) {
        out[std::string(name.View())] = std::string(value.View());
    });
    return out;
}

// The element's text with its subtree.
inline std::string NodeText(const CQelXmlNode& node) {
    return std::string(node.Write(CQelString(""), CQelString(" "), CQelString("\n"), 0).View());
}

// Control bytes as \xNN, so that expectations can be read.
inline std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// The children of that name as "attr=value;..." lines, in document order.
inline std::string ChildrenText(const CQelXmlNode& node, const char* name) {
    std::string out;
    for (const CQelXmlNode& c : ChildrenNamed(node, name)) {
        for (const auto& [k, v] : Attributes(c))
            out += k + "=" + Printable(v) + ";";
        out += "|";
    }
    return out;
}

#include "relay/FlowPacingList.h"

#include <set>
#include <string>

#include "foundation/core/QelFile.h"
#include "foundation/core/XVRKError.h"
#include "relay/CongestionControl.h"
#include "relay/ConsolePrint.h"
#include "relay/RelayLimits.h"

CQelXmlDocument g_ListDocument;
CQelString g_ListText;

namespace FlowPacingList {
namespace {

const Entry kEntries[] = {
    {"default", "Default congestion control and avoidance for guest operation system", ""},
    {"reno", "Well known and widely used congestion control algorithm", ""},
    {"bic", "Binary Increase Congestion Control for Fast, Long Distance Networks",
     "BIC-TCP grows the window by a binary search between the window of the last loss\n"
     "and the present one, and probes linearly beyond it.\n"
     "Lisong Xu, Khaled Harfoush, Injong Rhee, IEEE INFOCOM 2004."},
    {"cubic", "CUBIC: A New TCP-Friendly High-Speed TCP Variant",
     "CUBIC grows the window as a cubic function of the time since the last loss,\n"
     "independent of the round-trip time; the standard of many systems.\n"
     "Sangtae Ha, Injong Rhee, Lisong Xu, ACM SIGOPS 2008; RFC 8312."},
    {"highspeed", "HighSpeed TCP for Large Congestion Windows (RFC 3649)",
     "HighSpeed TCP lets large windows grow faster and fall less after a loss,\n"
     "and behaves as standard TCP while the window is small.\n"
     "Sally Floyd, RFC 3649, 2003."},
    {"htcp", "H-TCP: TCP for high-speed and long-distance networks",
     "H-TCP raises the window increase with the time since the last loss and\n"
     "scales the back-off by the measured round-trip times.\n"
     "Douglas Leith, Robert Shorten, PFLDnet 2004."},
    {"hybla", "TCP-Hybla: A TCP Enhancement for Heterogeneous Networks",
     "TCP Hybla removes the penalty of long round-trip times (satellite links)\n"
     "by growing the window as a connection of a reference round-trip time would.\n"
     "Carlo Caini, Rosario Firrincieli, International Journal of Satellite Communications 2004."},
    {"illinois", "TCP-Illinois: A Loss and Delay-Based Congestion Control Algorithm for High-Speed Networks",
     "TCP-Illinois uses loss to decide the direction of the window and queueing\n"
     "delay to decide how fast it changes.\n"
     "Shao Liu, Tamer Basar, R. Srikant, VALUETOOLS 2006."},
    {"lp", "TCP Low Priority (TCP-LP)",
     "TCP-LP uses only the bandwidth that other flows leave unused, backing off\n"
     "early when one-way delays show a queue.\n"
     "Aleksandar Kuzmanovic, Edward W. Knightly, IEEE INFOCOM 2003."},
    {"scalable", "Scalable TCP: Improving Performance in Highspeed Wide Area Networks",
     "Scalable TCP grows the window by a fixed share per acknowledgement and cuts\n"
     "it by a smaller share on loss, so recovery time does not grow with the rate.\n"
     "Tom Kelly, ACM SIGCOMM Computer Communication Review 2003."},
    {"vegas", "TCP Vegas: End to end congestion avoidance on a global internet.",
     "TCP Vegas compares the expected and the actual rate and keeps a small\n"
     "number of packets queued in the network, avoiding loss.\n"
     "Lawrence S. Brakmo, Larry L. Peterson, IEEE JSAC 1995."},
    {"veno", "TCP Veno: TCP Enhancement for Transmission over Wireless Access Networks.",
     "TCP Veno tells random (wireless) loss from congestion loss by the queue it\n"
     "estimates, and backs off less for the former.\n"
     "Cheng Peng Fu, Soung C. Liew, IEEE JSAC 2003."},
    {"westwood", "TCP Westwood+: end-to-end bandwidth estimation for TCP",
     "TCP Westwood+ estimates the available bandwidth from the acknowledgements\n"
     "and sets the window after a loss from that estimate.\n"
     "Luigi A. Grieco, Saverio Mascolo, ACM CCR 2004."},
    {"yeah", "YeAH TCP",
     "Yet Another Highspeed TCP: fast growth while the estimated queue is small,\n"
     "Reno-like behaviour when it grows, fair to standard TCP.\n"
     "Andrea Baiocchi, Angelo P. Castellani, Francesco Vacirca, PFLDnet 2007."},
};

CQelString WriteList(const CQelXmlDocument& doc) {
    return doc.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
}

} // namespace

const Entry* DefaultEntries(int32_t* count) {
    *count = int32_t(sizeof kEntries / sizeof kEntries[0]);
    return kEntries;
}

bool Load(const char* system) {
    CQelString text;
    try {
        CQelFile file(kFlowPacingListFile, "R|SrSw", true);
        file.ReadString(text, kFlowPacingMaxFile, 0);
    } catch (XVRKError& e) {
        ConsolePrint("Error reading %s: %s\n", kFlowPacingListFile, e.GetMsg() ? e.GetMsg() : "");
        return false;
    }
    CQelXmlDocument doc{CQelString(kFlowPacingDocName)};
    CQelString message;
    int32_t line = 0, column = 0;
    if (!doc.Parse(text, &message, &line, &column)) {
        CQelString out = CQelString::FormatPositional(
            "%s%d%d%s", CQelString("Error in xml config file \"%1\"\nLine: %2, Column: %3, Error: %4"),
            kFlowPacingListFile, line, column, message.CStr());
        ConsolePrint("%S\n", out);
        return false;
    }
    if (system)
        doc.GetRootElement().SetAttribute(CQelString("System"), CQelString(system));
    CQelString written = WriteList(doc);
    // The list travels in one control block, and comes back in the service's
    // port request with its attributes added: a longer list could never be
    // offered whole.
    if (written.Length() > kMaxListText) {
        ConsolePrint("Error in xml config file \"%s\": the list is %d bytes long, at most %d bytes can be "
                     "offered\n",
                     kFlowPacingListFile, written.Length(), kMaxListText);
        return false;
    }
    g_ListDocument = doc;
    g_ListText = written;
    // only the names of this list may have their module loaded
    std::set<std::string> names;
    int32_t count = 0;
    for (CQelXmlNode f = doc.GetRootElement().FindChild(CQelString("FlowPacing"), &count); !f.IsNull();
         f = f.GetNextWithSameName())
        names.insert(std::string(f.GetAttribute(CQelString("ccName")).CStr()));
    ZtCongestion::SetLoadableNames(std::move(names));
    return true;
}

bool WriteDefault(const char* system) {
    CQelXmlDocument doc{CQelString(kFlowPacingDocName)};
    CQelXmlProcessingInstruction pi = doc.CreateProcessingInstruction(CQelString("xml"));
    pi.SetParam(1, CQelString("1.0"));
    pi.SetParam(2, CQelString("windows-1251"));
    doc.AppendChild(pi);
    CQelXmlElement root = doc.CreateElement(CQelString("List"));
    doc.AppendChild(root);
    root.SetAttribute(CQelString("System"), CQelString(system ? system : kFlowPacingDefaultSystem));
    for (const Entry& e : kEntries) {
        CQelXmlElement f = doc.CreateElement(CQelString("FlowPacing"));
        f.SetAttribute(CQelString("ccName"), CQelString(e.m_Name));
        f.SetAttribute(CQelString("ccDescription"), CQelString(e.m_Description));
        f.SetAttribute(CQelString("ccLongDescription"), CQelString(e.m_LongDescription));
        root.AppendChild(f);
    }
    CQelString text = WriteList(doc);
    try {
        CQelFile file(kFlowPacingListFile, "WCT|SrSw", true);
        if (file.WriteString(text) != text.Length())
            throw XVRKLastError("write", 28); // ENOSPC: the disk took less than the whole text
    } catch (XVRKError& e) {
        ConsolePrint("Error saving %s: %s\n", kFlowPacingListFile, e.GetMsg() ? e.GetMsg() : "");
        return false;
    }
    return true;
}

void Reset() {
    g_ListDocument = CQelXmlDocument();
    g_ListText = CQelString();
    ZtCongestion::SetLoadableNames({});
}

} // namespace FlowPacingList

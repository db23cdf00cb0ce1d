#pragma once
// Relayed logins: a member that connects to a secondary server logs in as it
// would with the primary server, and the secondary server, which cannot
// check the login, wraps it into an eVpnRelayedLogin and sends it up over
// its own client link (VpnSecondaryProcessing.h). A secondary server may be
// reached through another one, so wrappers nest.
//
// The road of a relayed login and its answer:
//   1. the member's eVpnLogin reaches secondary server S over a direct link,
//      whose temporary id X and challenge go into the wrapper's hop header
//      with the challenge S's own client got from its server;
//   2. the primary server (VpnPrimaryRelayedRecord) peels the wrappers, each
//      checked with the key of the server that sealed it and holding the
//      challenge the next one out was given, checks the login against the
//      configuration, registers the member with the servers on its way as
//      its relays, and answers with one eVpnRelayedLoginResult layer per hop
//      around the login result (a failed login's answer held back as for
//      direct logins);
//   3. each secondary server's client (VpnClientRelayedRecord) takes off
//      its layer, enters the direct link X under the member's new id, and
//      passes the inner record on; a failed login counts against the direct
//      link and its address, as on the primary server, and its answer waits;
//   4. departures come down as eVpnUserGone and go up as eVpnRelayedUsersGone.

#include "service/vpn/core/VpnRecord.h"

class CPrimaryVpn;
class CPrimaryVpnSide;
class CVpnClientData;

// On the primary server: eVpnRelayedLogin (16) and eVpnRelayedUsersGone (20)
// of a link, on its socket thread without the VPN lock. False for any other
// kind (not handled here).
bool VpnPrimaryRelayedRecord(CPrimaryVpn& link, CPrimaryVpnSide& side, VpnRecord record);

// On a member with a secondary server: eVpnRelayedLoginError (17),
// eVpnRelayedLoginResult (19), eVpnRelayedUsersGone (20) and eVpnUserGone
// (21) that came from its server, on the client's thread without the VPN
// lock. False for any other kind. The record may be deciphered in place.
bool VpnClientRelayedRecord(CVpnClientData& data, VpnRecord record);

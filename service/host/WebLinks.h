#pragma once
// The web server as a part of the firewall object: started when the
// firewall object is built, on port 10000 of every address but served only
// to connections that reach the loopback address or an address of an
// adapter that is not a WAN adapter, with the site in the program folder's
// "html" folder and the time-outs of the configuration's Settings.

void ZtInstallWebLinks();

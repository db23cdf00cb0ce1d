#include "service/engine/Dhcp.h"

bool DoDhcp(CZeltraneApi&, CZTIpPacket&) {
    return false;
}

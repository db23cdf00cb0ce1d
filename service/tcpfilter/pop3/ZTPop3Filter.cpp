#include "service/tcpfilter/pop3/ZTPop3Filter.h"

int32_t CZTPop3Filter::Notify_Error2() {
    int32_t mode;
    try {
        mode = Base::Notify_Error2();
    } catch (XVRKSockErr& e) {
        if (e.GetSock() != this)
            throw;
        e.ResetSock();
        End("CZTPop3Filter::Notify_Error()");
    }
    if (mode & 0x400)
        return mode;
    End("CZTPop3Filter::Notify_Error()");
}

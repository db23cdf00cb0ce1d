// ZTSvcHlp: the helper service program (installer, controller and service).
#include "svchlp/HelperService.h"

int main(int argc, char** argv) {
    return ZtHelperServiceMain(argc, argv);
}

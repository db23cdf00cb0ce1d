// runscript: the CGI bridge program the web server starts once per request.
#include <string>
#include <vector>

#include "runscript/CgiBridge.h"

extern char** environ;

int main() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++)
        env.emplace_back(*e);
    return RunWithLog(env);
}

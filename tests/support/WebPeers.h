#pragma once
// Private web peers for the tests and benchmarks: an nginx and a squid in the
// foreground, each with its configuration, pid file, logs and temporary files
// in a folder of its own, stopped when the object goes.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Background.h"

// http is what stands in nginx's http block after the temporary folders:
// access_log, types, the server blocks.
class CZtNginx : public CZtBackground {
public:
    CZtNginx(const std::string& folder, const std::string& http, int connections = 256)
        : CZtBackground(Configure(folder, http, connections)), m_Folder(folder) {}
    std::string ErrorLog() const { return m_Folder + "/error.log"; }

private:
    static std::vector<std::string> Configure(const std::string& folder, const std::string& http,
                                              int connections) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/nginx.conf")
            << "daemon off; master_process off; worker_processes 1; pid " << folder << "/nginx.pid;\n"
            << "error_log " << folder << "/error.log;\nevents { worker_connections " << connections << "; }\n"
            << "http { client_body_temp_path " << folder << "/body; proxy_temp_path " << folder
            << "/proxy; fastcgi_temp_path " << folder << "/fcgi; uwsgi_temp_path " << folder
            << "/uwsgi; scgi_temp_path " << folder << "/scgi;\n"
            << http << "}\n";
        return {"nginx", "-p", folder, "-c", folder + "/nginx.conf", "-e", folder + "/error.log"};
    }
    std::string m_Folder;
};

// squid drops its rights when started by root: its folder is made open to
// all, and the folder above it passable. lines are its configuration before
// the files and the shutdown time.
class CZtSquid : public CZtBackground {
public:
    CZtSquid(const std::string& folder, const std::string& lines)
        : CZtBackground(Configure(folder, lines)), m_Folder(folder) {}
    std::string CacheLog() const { return m_Folder + "/cache.log"; }

private:
    static std::vector<std::string> Configure(const std::string& folder, const std::string& lines) {
        namespace fs = std::filesystem;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        fs::permissions(fs::path(folder).parent_path(), fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        std::ofstream(folder + "/squid.conf")
            << lines << "pid_filename " << folder << "/squid.pid\ncache_log " << folder
            << "/cache.log\ncoredump_dir " << folder << "\nshutdown_lifetime 1 seconds\n";
        return {"squid", "-N", "-f", folder + "/squid.conf"};
    }
    std::string m_Folder;
};

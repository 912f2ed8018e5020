// The project's servers and the identities the program uses with them:
// the FTP host clients upload their delta files to, the web host epochs are
// fetched from, and the anonymous credentials. BRELTO_FTP_HOST and
// BRELTO_WEB_HOST (host[:port]) override the hosts.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

constexpr char kProjectFtpHost[] = "ftp.brelto.example";
constexpr char kProjectWebHost[] = "www.brelto.example";

// The FTP layer's defaults for an empty user name or password.
constexpr char kAnonymousUser[] = "anonymous";
constexpr char kAnonymousPassword[] = "volunteer@brelto.example";
// The identity a client uploads its delta files under (with the default
// password); the server lets it write only into incoming/.
constexpr char kUploadUser[] = "upload@brelto.example";

inline void ProjectHost(const char *variable, const char *fallback, char *out, size_t size) {
    const char *v = std::getenv(variable);
    std::snprintf(out, size, "%s", v && *v ? v : fallback);
}
// host[:port] of the project FTP server.
inline void ProjectFtpHost(char *out, size_t size) {
    ProjectHost("BRELTO_FTP_HOST", kProjectFtpHost, out, size);
}
// host[:port] of the project web server.
inline void ProjectWebHost(char *out, size_t size) {
    ProjectHost("BRELTO_WEB_HOST", kProjectWebHost, out, size);
}
